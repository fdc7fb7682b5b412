#pragma once
// The list of undo (or redo) steps that drops down under a held undo or redo
// button: rows from the first entry down to the highlighted one are shown
// highlighted; more than 32 entries scroll. Hit tests take screen points.

#include <wx/scrolwin.h>

#include <string>
#include <vector>

class wxPaintEvent;
class wxPopupWindow;

namespace PN {

class UndoRedoHistoryListView : public wxScrolledWindow {
public:
    UndoRedoHistoryListView(wxWindow* parent, const std::vector<std::string>& entries, int width, int visibleHeight,
                            int contentHeight);
    ~UndoRedoHistoryListView() override;

    int Rows() const { return static_cast<int>(entries_.size()); }
    int Highlight() const { return highlight_; }
    // Clamped to -1 … rows-1; repaints only on a change.
    void SetHighlight(int row);
    int RowHeight() const { return rowHeight_; }
    int Top() const { return top_; }
    // The content y of a client y (what is scrolled away added).
    int ContentY(int clientY) const;
    // Whether the list can scroll one unit in `direction` (-1 up, 1 down).
    bool CanScroll(int direction) const;
    // Scrolls one unit; false when it cannot.
    bool ScrollByUnit(int direction);
    // The first (-1) or last (1) visible row; -1 without rows.
    int VisibleRow(int direction) const;

private:
    void OnPaint(wxPaintEvent& event);
    int ClampRow(int row) const;

    std::vector<std::string> entries_;
    int highlight_ = -1;
    int rowHeight_;
    int top_;
    int inset_;
};

class UndoRedoHistoryPopup {
public:
    explicit UndoRedoHistoryPopup(wxWindow* owner) : owner_(owner) {}
    ~UndoRedoHistoryPopup() { Close(); }
    UndoRedoHistoryPopup(const UndoRedoHistoryPopup&) = delete;
    UndoRedoHistoryPopup& operator=(const UndoRedoHistoryPopup&) = delete;

    // Closes any open pop-up and opens one under the owner with the entries.
    void Show(const std::vector<std::string>& entries);
    void Close();
    bool IsShown() const;

    // -1 (or 0) unless the pop-up is shown with its list.
    int RowAt(const wxPoint& screen) const;
    int NearestRowAt(const wxPoint& screen) const;
    // -1 above the rows, 1 at or below their end, 0 beside or between.
    int SideOfRows(const wxPoint& screen) const;
    bool ScrollBy(int direction);

    UndoRedoHistoryListView* List() const { return list_; }
    wxPopupWindow* Window() const { return window_; }

private:
    wxWindow* owner_;
    wxPopupWindow* window_ = nullptr;
    UndoRedoHistoryListView* list_ = nullptr;
};

} // namespace PN
