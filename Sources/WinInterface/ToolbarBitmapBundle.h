#pragma once
// A bitmap bundle over an icon's normal and double-resolution bitmaps that
// answers every size the toolkit asks for: the stored bitmap when it fits,
// otherwise a bicubic scaling made once and kept. The double-resolution
// bitmap may be made only when a size above the normal one is first asked
// for: most displays never ask.

#include <wx/bmpbndl.h>

#include <functional>
#include <vector>

namespace PN {

class ToolbarBitmapBundleImpl : public wxBitmapBundleImpl {
public:
    // Either bitmap may be invalid.
    ToolbarBitmapBundleImpl(const wxBitmap& bitmap1x, const wxBitmap& bitmap2x);
    // `make2x` (none: there is no such bitmap) is called at most once, at
    // once when `bitmap1x` is invalid; it may give an invalid bitmap.
    ToolbarBitmapBundleImpl(const wxBitmap& bitmap1x, std::function<wxBitmap()> make2x);
    // A look made from a normal bitmap of `size`: `make1x` is called at most
    // once, when a bitmap is first asked for (a pressed or disabled look the
    // window does not show yet costs nothing until then).
    ToolbarBitmapBundleImpl(const wxSize& size, std::function<wxBitmap()> make1x, std::function<wxBitmap()> make2x);

    wxSize GetDefaultSize() const override { return defaultSize_; }
    // Exactly the scaled size, so that the toolkit never settles for the
    // nearest stored bitmap.
    wxSize GetPreferredBitmapSizeAtScale(double scale) const override;
    wxBitmap GetBitmap(const wxSize& size) override;

    // How many scaled bitmaps have been made so far.
    size_t ScaledCount() const { return scaled_.size(); }

private:
    const wxBitmap& Bitmap1x();
    const wxBitmap& Bitmap2x();

    std::function<wxBitmap()> make1x_;
    wxBitmap bitmap1x_;
    std::function<wxBitmap()> make2x_;
    wxBitmap bitmap2x_;
    wxSize defaultSize_;
    std::vector<wxBitmap> scaled_;
};

} // namespace PN
