// The scripts' image and colour wells: files dropped or chosen (ffmpeg makes
// the pictures), the file selector answered, a colour dragged away as text or
// dropped on the well, and a plain click opening the colour dialog.

#include "Corvel/ImageConversions.h"
#include "Corvel/Windows/ColorDropTarget.h"
#include "Corvel/Windows/DraggableColorPicker.h"
#include "Corvel/Windows/MyImageWell.h"
#include "Corvel/support/CorvelHarness.h"
#include "Support/RunTool.h"
#include "Support/ToolkitState.h"
#include "Utils/CacheFolder.h"

#include <gtest/gtest.h>
#include <chrono>
#include <memory>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dataobj.h>
#include <wx/frame.h>

#include <string>
#include <vector>

namespace {

using PN::CorvelTest::Eval;
using PN::CorvelTest::PumpUntil;

// A one-frame picture of the given size in the format the file name's
// extension asks of ffmpeg (whatever case it is written in).
void MakePicture(const std::string& path, const std::string& format, int width, int height)
{
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "color=c=red:s=" + std::to_string(width) + "x" + std::to_string(height),
                                   "-frames:v", "1", "-f", format, path}),
              "");
}

// The picture's size as ffprobe reads it, "WxH".
std::string ProbedSize(const std::string& path)
{
    std::string out = PNTest::RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=width,height", "-of", "csv=p=0:s=x", path})
                          .out;
    return out.substr(0, out.find('\n'));
}

class Wells : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PNTest::HaveTool("ffmpeg"));
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN wells test", wxPoint(40, 40), wxSize(420, 300));
        Eval("(define dispatches 0) (set-the-function (lambda () (set! dispatches (+ dispatches 1))))");
    }
    void TearDown() override
    {
        PN::SetImageFileChooser({});
        PN::SetColorDragRunner({});
        PN::SetColorDialogOpener({});
        Eval("(set-the-function (lambda () #t))");
        wxFrame* const frame = frame_;
        frame_->Destroy();
        PumpUntil([frame] { return !wxTheApp->IsScheduledForDestruction(frame); });
    }
    static int Dispatches() { return std::stoi(Eval("dispatches")); }
    static void Drop(wxWindow* target, const std::vector<std::string>& paths)
    {
        // The event owns and deletes the array.
        auto* files = new wxString[paths.size()];
        for (size_t i = 0; i < paths.size(); ++i)
            files[i] = wxString::FromUTF8(paths[i]);
        wxDropFilesEvent drop(wxEVT_DROP_FILES, static_cast<int>(paths.size()), files);
        drop.SetEventObject(target);
        target->GetEventHandler()->ProcessEvent(drop);
    }
    static void Click(wxWindow* target)
    {
        wxMouseEvent up(wxEVT_LEFT_UP);
        up.SetEventObject(target);
        target->GetEventHandler()->ProcessEvent(up);
    }

    wxFrame* frame_ = nullptr;
    PNTest::ScratchFolder scratch_;
};

TEST_F(Wells, AnImageFileIsReadByItsExtension)
{
    MakePicture(scratch_ / "red.PNG", "image2", 4, 2);
    MakePicture(scratch_ / "red.jpeg", "image2", 6, 4);
    MakePicture(scratch_ / "red.gif", "gif", 4, 3);
    // PNG data under a JPEG name is tried as JPEG only.
    MakePicture(scratch_ / "png-inside.jpg", "apng", 4, 3);
    struct Case {
        const char* name;
        std::vector<std::string> dropped;
        bool read; // else an empty well
    } cases[] = {
        {"PNG in capitals", {"red.PNG"}, true},
        {"JPEG", {"red.jpeg"}, true},
        {"GIF tried as JPEG", {"red.gif"}, false},
        {"PNG data named .jpg", {"png-inside.jpg"}, false},
        {"the first of two", {"red.jpeg", "red.PNG"}, true},
        {"a missing file", {"missing.png"}, false},
    };
    int expected = 0;
    for (const Case& c : cases) {
        auto* well = new PN::MyImageWell(frame_, wxPoint(10, 10));
        well->SetImage(wxImage(2, 2)); // something the drop replaces
        std::vector<std::string> paths;
        for (const auto& name : c.dropped)
            paths.push_back(scratch_ / name);
        Drop(well, paths);
        const wxImage& image = well->GetImage();
        EXPECT_EQ(image.IsOk(), c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(std::to_string(image.GetWidth()) + "x" + std::to_string(image.GetHeight()),
                      ProbedSize(paths.front()))
                << c.name;
        }
        EXPECT_EQ(Dispatches(), ++expected) << c.name << ": an unreadable file is still reported";
        well->Destroy();
    }
}

// A dropped picture reaches the tags as the file it was, not as its pixels
// encoded again: the well's picture, handed back as the scripts hand it to
// the tags, is the file's bytes with their MIME type.
TEST_F(Wells, ADroppedPictureKeepsItsFilesBytes)
{
    // The images' cache files go in a folder of the test's own, given back after.
    const std::string cacheFolder = PN::CacheFolder();
    PN::SetCacheFolder(scratch_.Path());
    struct Restore {
        std::string folder;
        ~Restore() { PN::SetCacheFolder(folder); }
    } restore{cacheFolder};
    MakePicture(scratch_ / "red.png", "image2", 5, 3);
    MakePicture(scratch_ / "red.jpg", "image2", 6, 4);
    struct Case {
        const char* name;
        const char* mimeType;
    } cases[] = {{"red.png", "image/png"}, {"red.jpg", "image/jpeg"}};
    for (const Case& c : cases) {
        auto* well = new PN::MyImageWell(frame_, wxPoint(10, 10));
        Drop(well, {scratch_ / c.name});
        const PN::Image back = PN::ImageFromWxImage(well->GetImage());
        EXPECT_EQ(back.MimeType(), c.mimeType) << c.name;
        EXPECT_EQ(back.Encoded(), PNTest::ReadFile(scratch_ / c.name)) << c.name;
        EXPECT_EQ(std::to_string(back.Width()) + "x" + std::to_string(back.Height()), ProbedSize(scratch_ / c.name))
            << c.name;
        well->Destroy();
    }
}

TEST_F(Wells, TheSelectorsAnswerDecides)
{
    MakePicture(scratch_ / "red.png", "image2", 4, 2);
    auto* well = new PN::MyImageWell(frame_, wxPoint(10, 10));
    well->SetImage(wxImage(2, 2));
    struct Case {
        const char* name;
        std::string answer;
        int width;
        int dispatches;
    } cases[] = {
        {"cancelled", "", 2, 0},
        {"a file chosen", scratch_ / "red.png", 4, 1},
    };
    for (const Case& c : cases) {
        PN::SetImageFileChooser([&] { return wxString::FromUTF8(c.answer); });
        Click(well);
        EXPECT_EQ(well->GetImage().GetWidth(), c.width) << c.name;
        EXPECT_EQ(Dispatches(), c.dispatches) << c.name;
    }
}

TEST_F(Wells, TheStandardSelectorIsAnsweredByKeys)
{
    ASSERT_TRUE(PNTest::HaveTool("xdotool"));
    MakePicture(scratch_ / "chosen.png", "image2", 5, 4);
    const std::string path = scratch_ / "chosen.png";
    // Each key goes once the chooser is where the one before left it: the
    // path is typed once the chooser has read its folder and holds the focus,
    // and Return comes once those keys are handled, with the whole path in the
    // field and no completion list up to take the Return. Should the chooser
    // stay after the Return, the path is typed again. After a minute and a
    // half the chooser is closed, so that the test fails instead of hanging.
    using Clock = std::chrono::steady_clock;
    struct Progress {
        Clock::time_point start = Clock::now();
        std::unique_ptr<PNTest::EventMark> mark; // on the chooser, once it is up
        bool focused = false, typed = false, returned = false;
    };
    auto progress = std::make_shared<Progress>();
    PN::CorvelTest::AnswerByPostedCall([path, progress] {
        const bool late = Clock::now() - progress->start > std::chrono::seconds(90);
        GtkWidget* chooser = PNTest::ShownChooser("Open An Image File");
        if (!chooser)
            return progress->returned || late;
        const std::string dialog = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(chooser)));
        if (late) {
            PNTest::RunTool({"xdotool", "key", "--window", dialog, "Escape"});
            return true;
        }
        if (!progress->mark)
            progress->mark = std::make_unique<PNTest::EventMark>(chooser);
        if (!progress->focused) {
            if (!PNTest::ChooserListed(chooser))
                return false;
            PNTest::RunTool({"xdotool", "windowfocus", "--sync", dialog});
            progress->focused = true;
            return false;
        }
        if (!PNTest::ChooserTakesKeys(chooser))
            return false;
        if (!progress->typed) {
            // Ctrl+L opens the location field, and a second press could close
            // it; once the field is open, the typed text replaces what it holds.
            const bool inField = PNTest::FocusedFieldText(chooser).has_value();
            PNTest::RunTool({"xdotool", "key", "--clearmodifiers", inField ? "ctrl+a" : "ctrl+l"});
            PNTest::RunTool({"xdotool", "type", "--delay", "20", path});
            progress->mark->Put();
            progress->typed = true;
            progress->returned = false;
            return false;
        }
        if (!progress->mark->Reached())
            return false;
        if (!progress->returned) {
            if (PNTest::FocusedFieldText(chooser) != path) {
                progress->typed = false; // a key went astray
                return false;
            }
            if (PNTest::CompletionListShown())
                return false;
            PNTest::RunTool({"xdotool", "key", "--clearmodifiers", "Return"});
            progress->mark->Put();
            progress->returned = true;
            return false;
        }
        // The Return is handled and the chooser stayed.
        progress->typed = false;
        return false;
    });
    EXPECT_EQ(PN::ChooseImageFile(), wxString::FromUTF8(path));
}

TEST_F(Wells, AColourIsDraggedOnlyBeyondThreePixels)
{
    auto* picker = new PN::DraggableColorPicker(frame_, wxPoint(10, 10));
    picker->SetColour(wxColour(255, 128, 0));
    frame_->Show();
    ASSERT_TRUE(PumpUntil([&] { return picker->GetPickerCtrl()->IsShownOnScreen(); }));
    std::vector<std::string> dragged;
    int dialogs = 0;
    PN::SetColorDragRunner([&](wxDropSource& source) {
        dragged.push_back(
            std::string(static_cast<wxTextDataObject*>(source.GetDataObject())->GetText().utf8_str()));
        return wxDragCopy;
    });
    PN::SetColorDialogOpener([&](wxWindow*) { ++dialogs; });
    struct Case {
        int dx;
        int dy;
        bool drag;
    } cases[] = {{3, 3, false}, {-3, 0, false}, {4, 0, true}, {0, -4, true}, {0, 0, false}};
    wxWindow* button = picker->GetPickerCtrl();
    auto send = [button](wxEventType type, wxPoint at) {
        wxMouseEvent event(type);
        event.SetEventObject(button);
        event.SetPosition(at);
        event.m_leftDown = type != wxEVT_LEFT_UP;
        button->GetEventHandler()->ProcessEvent(event);
    };
    for (const Case& c : cases) {
        const size_t dragsBefore = dragged.size();
        const int dialogsBefore = dialogs;
        send(wxEVT_LEFT_DOWN, wxPoint(8, 8));
        send(wxEVT_MOTION, wxPoint(8 + c.dx, 8 + c.dy));
        send(wxEVT_LEFT_UP, wxPoint(8 + c.dx, 8 + c.dy));
        EXPECT_EQ(dragged.size() - dragsBefore, c.drag ? 1u : 0u) << c.dx << "," << c.dy;
        EXPECT_EQ(dialogs - dialogsBefore, c.drag ? 0 : 1) << c.dx << "," << c.dy;
        if (c.drag) {
            EXPECT_EQ(dragged.back(), "255,128,0");
        }
        EXPECT_FALSE(button->HasCapture()) << c.dx << "," << c.dy;
    }
}

TEST_F(Wells, APlainClickOpensTheColourDialog)
{
    ASSERT_TRUE(PNTest::HaveTool("xdotool"));
    auto* picker = new PN::DraggableColorPicker(frame_, wxPoint(10, 10));
    frame_->Show();
    ASSERT_TRUE(PumpUntil([&] { return picker->GetPickerCtrl()->IsShownOnScreen(); }));
    auto colourDialog = [] {
        GtkWidget* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
            if (GTK_IS_COLOR_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
                found = GTK_WIDGET(w->data);
        g_list_free(windows);
        return found;
    };
    ASSERT_EQ(colourDialog(), nullptr);
    wxWindow* button = picker->GetPickerCtrl();
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent event(type);
        event.SetEventObject(button);
        event.SetPosition(wxPoint(5, 5));
        event.m_leftDown = type == wxEVT_LEFT_DOWN;
        button->GetEventHandler()->ProcessEvent(event);
    }
    ASSERT_TRUE(PumpUntil([&] { return colourDialog() && gtk_widget_get_mapped(colourDialog()); },
                          std::chrono::seconds(10)));
    // Mapped here is not yet viewable for the server, which takes the focus
    // only for a viewable window: once the mapping's own events are back,
    // the server has made it so.
    PNTest::EventMark mapped(colourDialog());
    mapped.Put();
    ASSERT_TRUE(PumpUntil([&] { return mapped.Reached(); }, std::chrono::seconds(10)));
    // Answered as a person would: the dialog's window takes the keys.
    const Window dialog = gdk_x11_window_get_xid(gtk_widget_get_window(colourDialog()));
    PNTest::RunTool({"xdotool", "windowfocus", "--sync", std::to_string(dialog)});
    PNTest::RunTool({"xdotool", "key", "--clearmodifiers", "Escape"});
    EXPECT_TRUE(PumpUntil([&] { return colourDialog() == nullptr; }, std::chrono::seconds(10)));
}

TEST_F(Wells, APointerClickOpensTheColourDialogOnce)
{
    ASSERT_TRUE(PNTest::HaveTool("xdotool"));
    auto* picker = new PN::DraggableColorPicker(frame_, wxPoint(10, 10));
    int dialogs = 0;
    PN::SetColorDialogOpener([&](wxWindow*) { ++dialogs; });
    frame_->Show();
    ASSERT_TRUE(PumpUntil([&] {
        return !PNTest::RunTool({"xdotool", "search", "--onlyvisible", "--name", "^PN wells test$"}).out.empty();
    }));
    // The click comes once the frame's mapping and layout are handled.
    PNTest::EventMark mark(frame_->GetHandle());
    mark.Put();
    ASSERT_TRUE(PumpUntil([&] { return mark.Reached(); }, std::chrono::seconds(10)));
    wxWindow* button = picker->GetPickerCtrl();
    const wxPoint centre = button->GetScreenPosition() + button->GetSize() / 2;
    ASSERT_EQ(PNTest::RunTool({"xdotool", "mousemove", "--sync", std::to_string(centre.x), std::to_string(centre.y),
                               "click", "1"})
                  .exitCode,
              0);
    // A second opening would come from the same click's events: they are all
    // handled once the mark put after the click is back.
    mark.Put();
    EXPECT_TRUE(PumpUntil([&] { return mark.Reached(); }, std::chrono::seconds(10)));
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(button->HasCapture());
}

// Feeds a text to the drop target as the drag would.
class FedDropTarget : public PN::ColorDropTarget {
public:
    FedDropTarget(wxColourPickerCtrl* picker, const char* text) : PN::ColorDropTarget(picker), text_(text) {}
    bool GetData() override
    {
        if (!text_)
            return false;
        static_cast<wxTextDataObject*>(GetDataObject())->SetText(text_);
        return true;
    }

private:
    const char* text_;
};

TEST_F(Wells, ADroppedColourTextSetsTheWell)
{
    auto* picker = new PN::DraggableColorPicker(frame_, wxPoint(10, 10));
    struct Case {
        const char* text; // null: the data cannot be fetched
        wxColour colour;
        wxDragResult answer;
        int dispatches;
    } cases[] = {
        {"10,20,30", wxColour(10, 20, 30), wxDragCopy, 1},
        {"300,0,0", wxColour(44, 0, 0), wxDragCopy, 2},
        {"1,2", wxColour(44, 0, 0), wxDragCopy, 2},
        {"1,2,3,4", wxColour(44, 0, 0), wxDragCopy, 2},
        {nullptr, wxColour(44, 0, 0), wxDragNone, 2},
    };
    for (const Case& c : cases) {
        FedDropTarget target(picker, c.text);
        EXPECT_EQ(target.OnDragOver(1, 1, wxDragMove), wxDragCopy);
        EXPECT_EQ(target.OnData(1, 1, wxDragMove), c.answer) << (c.text ? c.text : "no data");
        EXPECT_EQ(picker->GetColour(), c.colour) << (c.text ? c.text : "no data");
        EXPECT_EQ(Dispatches(), c.dispatches) << (c.text ? c.text : "no data");
    }
}

} // namespace
