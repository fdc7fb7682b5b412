// The scripts' toolbar procedures reaching a document's toolbar through its
// view: a document registered with a view that holds a toolbar in a frame
// (as a document window does), another whose view has none, and numbers
// that name no document.

#include "Corvel/Menus/WinMenu.h"
#include "Corvel/support/CorvelHarness.h"
#include "Support/LogCapture.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/ToolbarBitmapButton.h"
#include "WinInterface/ToolbarHost.h"
#include "WinInterface/ToolbarProcedures.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"
#include "WinInterface/WinSpeedupControl.h"
#include "WinInterface/WinToolbar.h"
#include "WinInterface/WinToolbarLabel.h"
#include "WinInterface/WinVolumeControl.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/slider.h>

#include <string>

namespace {

using PN::CorvelTest::Eval;

// A view whose toolbar is a plain pointer the fixture may set. Left null, it plays the document
// window that has no toolbar, and the drawing override is empty because nothing here is painted.
class ToolbarView : public PN::WinDocumentView, public PN::ToolbarHost {
public:
    PN::WinToolbar* Toolbar() const override { return toolbar; }
    void OnDraw(wxDC*) override {}
    PN::WinToolbar* toolbar = nullptr;
};

class ToolbarProcedures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Defined before the toolbar is made, so whatever it asks of the scripts while being built
        // finds an answer. The second speed item is named by the refresh flag, which lets a test
        // see that the menu was rebuilt. The preference is on so that recording shows as a
        // highlight.
        Eval("(define (build-speedup-menu doc refresh)"
             "  `(menu #:name \"Speed\" #:items ((item #:name \"1x\" #:checked #t)"
             "                                  (item #:name ,(if refresh \"Faster still\" \"2x\")))))"
             "(define (current-document-changed . args) #t) (define (document-closed . args) #t)"
             "(set-pref 'highlight-cursor-when-recording #t)");
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN toolbar procedures", wxPoint(0, 0), wxSize(1260, 200));
        document_ = new PN::WinDocument();
        view_ = new ToolbarView;
        // Attaching the view also adds it to the document's list of views, through which a
        // document's toolbar can be reached.
        view_->SetDocument(document_);
        view_->toolbar = new PN::WinToolbar(frame_, document_->GetID());
        frame_->SetToolBar(view_->toolbar);
        bare_ = new PN::WinDocument();
        bareView_ = new ToolbarView;
        // This view's toolbar stays null, so calls for its document find a view but nothing to act
        // on.
        bareView_->SetDocument(bare_);
    }
    void TearDown() override
    {
        for (auto [document, view] : {std::pair<PN::WinDocument*, ToolbarView*>{document_, view_}, {bare_, bareView_}}) {
            // Taken apart without a document manager, which the framework's own
            // teardown needs; a document goes with its last view.
            document->RemoveView(view);
            // The document went with its last view just above, so the pointer is cleared before
            // the delete: wxView's destructor would otherwise turn to the document it still holds.
            view->SetDocument(nullptr);
            delete view;
        }
        frame_->Destroy();
    }

    // The document's number as decimal text, ready to be pasted into a Scheme expression.
    std::string N(const PN::WinDocument* document) const { return std::to_string(document->GetID()); }
    PN::WinToolbar* Toolbar() const { return view_->toolbar; }

    wxFrame* frame_ = nullptr;
    PN::WinDocument* document_ = nullptr;
    ToolbarView* view_ = nullptr;
    PN::WinDocument* bare_ = nullptr;
    ToolbarView* bareView_ = nullptr;
};

// Checks every procedure by its effect on the control itself, so both the way from number to
// toolbar and the operation behind it are covered.
TEST_F(ToolbarProcedures, EachProcedureReachesTheToolbarOperation)
{
    const std::string n = N(document_);
    Eval("(enable-toolbar-item " + n + " 'undo #f)");
    EXPECT_FALSE(Toolbar()->ItemButton("undo")->IsEnabled());
    Eval("(set-toolbar-item-image " + n + " 'play \"loop\")");
    EXPECT_EQ(Toolbar()->ItemButton("play")->IconName(), "loop");
    Eval("(set-toolbar-item-label " + n + " 'play \"Play it\")");
    EXPECT_EQ(Toolbar()->ItemButton("play")->GetToolTipText(), "Play it");
    // Two levels of quoting: C++ leaves a backslash before the inner quote, Scheme then reads that
    // as a plain quote, and the label shows 0'02"000.
    Eval("(set-toolbar-item-text " + n + " 'selection-length \"0'02\\\"000\")");
    EXPECT_EQ(Toolbar()->SelectionLengthLabel()->GetLabel(), "0'02\"000");
    // The slider counts in thousandths, so 0.25 becomes 250.
    Eval("(set-toolbar-item-value " + n + " 'volume-control 0.25)");
    EXPECT_EQ(Toolbar()->VolumeControl()->Slider()->GetValue(), 250);
    Eval("(refresh-speedup-toolbar-item " + n + ")");
    EXPECT_EQ(Toolbar()->SpeedupControl()->Menu()->FindItemByPosition(1)->GetItemLabelText(), "Faster still");
    Eval("(set-cursor-recording " + n + " #t)");
    EXPECT_TRUE(Toolbar()->CursorPositionLabel()->IsHighlighted());

    // The current document must be set first, since number 0 is resolved through it. The highlight
    // is on from the call before, so its going off proves that the toolbar was reached.
    PN::SetCurrentDocument(document_->GetID());
    Eval("(set-cursor-recording 0 #f)");
    EXPECT_FALSE(Toolbar()->CursorPositionLabel()->IsHighlighted()) << "0 names the current document";
}

// Separates two failures: a number without a document leaves no log line, while a document without
// a toolbar logs a warning that names the procedure.
TEST_F(ToolbarProcedures, MissingDocumentsAndToolbars)
{
    PNTest::LogCapture log;
    Eval("(set-toolbar-item-text 987654 'cursor-position \"x\")");
    // Checked before the loop, whose calls fill the same log with warnings.
    EXPECT_TRUE(log.Lines().empty()) << "an unknown document is ignored silently";
    const struct {
        const char* call;
        const char* warning;
    } cases[] = {
        {"(enable-toolbar-item N 'play #t)", "enable_toolbar_item: no toolbar"},
        {"(set-toolbar-item-image N 'play \"loop\")", "set_toolbar_item_image: no toolbar"},
        {"(set-toolbar-item-label N 'play \"x\")", "set_toolbar_item_label: no toolbar"},
        {"(set-toolbar-item-text N 'play \"x\")", "set_toolbar_item_text: no toolbar"},
        {"(set-toolbar-item-value N 'play 1.0)", "set_toolbar_item_value: no toolbar"},
        {"(refresh-speedup-toolbar-item N)", "refresh_speedup_toolbar_item: no toolbar"},
        {"(set-cursor-recording N #t)", "set_cursor_recording: no toolbar"},
    };
    for (const auto& c : cases) {
        std::string call = c.call;
        // The first capital N in each call is the placeholder, as the procedure names are all in
        // lower case.
        call.replace(call.find('N'), 1, N(bare_));
        Eval(call);
        EXPECT_TRUE(log.Has(PN::LogLevel::Warn, c.warning)) << c.call;
    }
    // Passes the string "play" where a symbol is wanted. The handler returns the key of the error,
    // so the result is the error's name, or done if the string were accepted.
    EXPECT_EQ(Eval("(catch #t (lambda () (enable-toolbar-item " + N(document_) +
                   " \"play\" #t) 'done) (lambda (key . args) key))"),
              "wrong-type-arg")
        << "the item is a symbol";
}

} // namespace

int main(int argc, char** argv)
{
    // The procedures have to be known to Scheme before the tests run, because each test calls them
    // by name.
    PN::RegisterToolbarSchemeProcedures();
    PN::CorvelTest::RunInMainLoop(argc, argv);
}
