// The system procedures that meet windows: document windows and the status
// bar, menu refresh, the error box, the about box, the appearance and the
// toolkit's assertion.

#include "WinInterface/DocumentWindow/support/DocumentWindowFixture.h"

#include "Corvel/CorvelSchemeTypes.h"
#include "SchemeFunctions/SystemProcedures.h"
#include "Support/SchemeEval.h"
#include "Utils/GuileUtils/PointerObjects.h"
#include "Win/Appearance.h"
#include "Win/Startup.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"

#include <gtk/gtk.h>
#include <libguile.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <deque>

namespace PNTest {
namespace {

// (test-native-path "text"): the text as the bindings' native string object.
SCM test_native_path(const char* text)
{
    // The pointer objects refer to these strings by address. A deque does not move its elements
    // when one is added at the end, as a vector could, and being static it outlives any Scheme
    // value still holding a pointer.
    static std::deque<std::string> kept;
    kept.emplace_back(text);
    return PN::NewPointerObject(&kept.back(), PN::ModuleTypeRecord("_p_std__string"), false);
}

// Scheme gets the address as a plain integer, so a test can compare identity; a handle whose
// window is gone gives 0.
uintptr_t test_window_address(const PN::window& handle) { return reinterpret_cast<uintptr_t>(handle.wx()); }
uintptr_t test_view_address(const PN::view& handle) { return reinterpret_cast<uintptr_t>(handle.wx()); }

void RegisterWindowProcedures()
{
    PN::RegisterSystemSchemeProcedures();
    static const PN::SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("test-native-path", test_native_path),
        PN_SCHEME_PROCEDURE("test-window-address", test_window_address),
        PN_SCHEME_PROCEDURE("test-view-address", test_view_address),
    };
    PN::AddSchemeProcedures(procedures);
}

std::string EvalWindow(const std::string& code) { return EvalWithPrimitives(code, RegisterWindowProcedures); }

// Decimal digits, as Scheme prints an integer, so the two texts can be compared directly. A null
// pointer gives "0" on both sides.
std::string Address(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

// The texts of the about boxes shown, instead of showing them.
class AboutBoxes : public wxModalDialogHook {
public:
    int Enter(wxDialog* dialog) override
    {
        // wxID_NONE lets any other dialog run as usual. Another value ends the modal call with
        // that result, without showing the dialog.
        if (!dynamic_cast<wxGenericAboutDialog*>(dialog))
            return wxID_NONE;
        // The title comes first and each label follows a bar, as in "Title|First label|Second
        // label", so a search for "|text" matches only where a label begins.
        std::string texts = std::string(dialog->GetTitle().utf8_str());
        Collect(dialog, texts);
        shown.push_back(texts);
        return wxID_OK;
    }
    // Pure virtual in the base class, so it has to be defined even with nothing to do.
    void Exit(wxDialog*) override {}

    std::vector<std::string> shown;

private:
    static void Collect(wxWindow* window, std::string& texts)
    {
        // Depth first, because labels may sit inside nested panels; a child that is no label adds
        // no text but is still searched.
        for (wxWindow* child : window->GetChildren()) {
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                texts += "|" + std::string(text->GetLabel().utf8_str());
            Collect(child, texts);
        }
    }
};

bool PrefersDark()
{
    // GLib writes a whole gboolean, which is an int, through this pointer; a C++ bool would be too
    // small. The closing nullptr ends the argument list.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

class SystemWindowTests : public DocumentWindowTest {};

TEST_F(SystemWindowTests, DocumentWindowIsTheFrameOfTheNumberedDocument)
{
    // This has to run before the first New, while 0 has no document to stand for.
    EXPECT_EQ(EvalWindow("(test-window-address (document-window 0))"), "0") << "no document is open";
    PN::WinDocument* first = New();
    PN::WinDocument* second = New();
    ASSERT_TRUE(first && second);
    // The older document is made current, so an answer that merely followed the newest window
    // would fail the next check.
    PN::SetCurrentDocument(first->GetID());
    const std::string one = std::to_string(first->GetID()), two = std::to_string(second->GetID());
    EXPECT_EQ(EvalWindow("(test-window-address (document-window 0))"), Address(FrameOf(first)));
    EXPECT_EQ(EvalWindow("(test-window-address (document-window " + two + "))"), Address(FrameOf(second)));
    EXPECT_EQ(EvalWindow("(test-window-address (document-window 999))"), "0");
    // A handle kept past its window is the null window.
    EvalWindow("(define kept (document-window " + two + "))");
    Close(second);
    // The window goes away through later events, so the handle is polled. The check after it
    // repeats the question, so that a wait that ran out is reported as a failure.
    PumpUntil([&] { return EvalWindow("(test-window-address kept)") == "0"; });
    EXPECT_EQ(EvalWindow("(test-window-address kept)"), "0");
}

TEST_F(SystemWindowTests, StatusBarViewIsTheNewestWindowsPanelAndNullOnceItIsGone)
{
    PN::WinDocument* first = New();
    EXPECT_EQ(EvalWindow("(test-view-address (status-bar-view))"), Address(ViewOf(first)->GetStatusBarPanel()));
    PN::WinDocument* second = New();
    EXPECT_EQ(EvalWindow("(test-view-address (status-bar-view))"), Address(ViewOf(second)->GetStatusBarPanel()));
    Close(second);
    PumpUntil([&] { return EvalWindow("(test-view-address (status-bar-view))") == "0"; });
    // The first window is still open at this point, so 0 also shows that the view does not fall
    // back to an older window's panel.
    EXPECT_EQ(EvalWindow("(test-view-address (status-bar-view))"), "0");
}

TEST_F(SystemWindowTests, RefreshMenuBarsRebuildsEveryDocumentsMenu)
{
    New();
    New();
    // The counter is defined after both windows are open, so menus built while opening them don't
    // count: two documents must give exactly 2.
    EvalWindow("(define menus-built 0) (define (generate-main-menu) (set! menus-built (+ menus-built 1)) #f)");
    EvalWindow("(refresh-menu-bars)");
    EXPECT_EQ(EvalWindow("menus-built"), "2");
}

TEST_F(SystemWindowTests, PresentErrorNamesTheFileAndTheCause)
{
    struct Case {
        const char* path;
        const char* cache;
        const char* title;
        const char* message;
    };
    const char* const kOpen = "Couldn't open the file. It may be corrupt or a file format that Peltrane doesn't recognize.";
    const char* const kCache = "The cache file could not be allocated. There may not be enough free space on your hard "
                               "disk to load this file.";
    // The paths are Scheme source, unescaped twice: four backslashes here become one in the
    // string. Only a forward slash separates folders, so the second row keeps its whole path as
    // the name, and "trailing/" leaves an empty one. The cache value is a Scheme condition: #f and
    // #nil both count as false and give the first message, while 'yes gives the second.
    const Case cases[] = {
        {"C:/Sounds/take1.wav", "#f", "The document \"take1.wav\" could not be opened.", kOpen},
        {"C:\\\\Sounds\\\\take1.wav", "#f", "The document \"C:\\Sounds\\take1.wav\" could not be opened.", kOpen},
        {"/home/me/\\xe9t\\xe9.flac", "'yes", "The document \"été.flac\" could not be opened.", kCache},
        {"trailing/", "#nil", "The document \"\" could not be opened.", kOpen},
    };
    for (const Case& c : cases) {
        Answer({wxID_OK});
        // The recorded boxes pile up over the rows, so each row checks that exactly one was added
        // and then reads the last.
        const size_t before = Boxes().size();
        EvalWindow(std::string("(PresentError (test-native-path \"") + c.path + "\") " + c.cache + ")");
        // An assertion, because the lines below read the last box and would otherwise see an
        // earlier row's, or none at all.
        ASSERT_EQ(Boxes().size(), before + 1) << c.path;
        EXPECT_EQ(Boxes().back().caption, c.title) << c.path;
        EXPECT_EQ(Boxes().back().message, c.message) << c.path;
    }
}

TEST_F(SystemWindowTests, AboutBoxShowsTheProgramAndTheScriptsText)
{
    AboutBoxes boxes;
    boxes.Register();
    EvalWindow("(define (about-box-text) \"Made for the tests.\")");
    EvalWindow("(show-about-box)");
    boxes.Unregister();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].find("Peltrane"), std::string::npos) << boxes.shown[0];
    // The leading bar requires the script's text to begin a label of its own rather than appear
    // inside another.
    EXPECT_NE(boxes.shown[0].find("|Made for the tests."), std::string::npos) << boxes.shown[0];
    EXPECT_NE(boxes.shown[0].find(PN::VersionText()), std::string::npos) << boxes.shown[0];
}

TEST_F(SystemWindowTests, AppearanceModeSwitchesTheDesktopSettingAndSignalsOnlyChanges)
{
    // Taken before any switch, since "system" has to bring back this very value.
    const bool startedDark = PrefersDark();
    std::vector<bool> signalled;
    // The observer writes to a local vector, so the connection must end with the test; the scoped
    // connection sees to that on an early return too.
    boost::signals2::scoped_connection connection = PN::DarkModeValue().Observe([&](const bool& dark) { signalled.push_back(dark); });
    // Every window hears of the change before the procedure returns, the
    // main one too: the toolkit tells none of them of this setting.
    PN::WinDocument* document = New();
    ASSERT_EQ(wxTheApp->GetTopWindow(), FrameOf(document));
    auto* other = new wxFrame(nullptr, wxID_ANY, "Other");
    int colourEvents = 0, mainEvents = 0;
    FrameOf(document)->Bind(wxEVT_SYS_COLOUR_CHANGED, [&](wxSysColourChangedEvent& event) {
        ++mainEvents;
        // Skip passes the event on, so the window's own handling still runs after the count.
        event.Skip();
    });
    other->Bind(wxEVT_SYS_COLOUR_CHANGED, [&](wxSysColourChangedEvent& event) {
        ++colourEvents;
        event.Skip();
    });
    struct Case {
        const char* mode;
        bool dark;
    };
    // The repeated "dark" must not signal again, and an unknown mode must act like "system". From
    // a light start the rows signal true, nothing, false, nothing, nothing.
    const Case cases[] = {{"dark", true}, {"dark", true}, {"light", false}, {"system", startedDark}, {"sideways", startedDark}};
    for (const Case& c : cases) {
        const int eventsBefore = colourEvents, mainBefore = mainEvents;
        EvalWindow(std::string("(set-appearance-mode '") + c.mode + ")");
        EXPECT_EQ(PrefersDark(), c.dark) << c.mode;
        EXPECT_EQ(PN::DarkModeValue().Get(), c.dark) << c.mode;
        // Unlike the signal, the colour event is expected on every call, even when the mode stays
        // the same. How many arrive is left open, so only growth is checked.
        EXPECT_GT(colourEvents, eventsBefore) << c.mode;
        EXPECT_GT(mainEvents, mainBefore) << c.mode;
    }
    other->Destroy();
    // A top-level window is destroyed later, from the event loop, so the events are run until it
    // has gone.
    ASSERT_TRUE(PumpUntilSettled());
    // dark, light, then back to the start only when that was dark.
    std::vector<bool> expected = {true, false};
    if (startedDark)
        expected.push_back(true);
    EXPECT_EQ(signalled, expected);
}

TEST_F(SystemWindowTests, WxAssertFalseReachesTheAssertionHandler)
{
    // The handler is a plain function pointer, so the lambda can capture nothing and the list has
    // to be static. It is cleared because it would keep its reports if the test ran again in the
    // same process.
    static std::vector<std::string> reports;
    reports.clear();
    wxAssertHandler_t previous = wxSetAssertHandler(
        [](const wxString& file, int, const wxString& function, const wxString& condition, const wxString& message) {
            (void)file;
            // Function, condition and message are joined by spaces, which gives "wx_assert_false"
            // + "false" + "Test assert." in the check below.
            reports.push_back(std::string(function.utf8_str()) + " " + std::string(condition.utf8_str()) + " " +
                              std::string(message.utf8_str()));
        });
    EvalWindow("(wx-assert-false)");
    // The former handler goes back before the check, so later assertions in the process reach it
    // whatever the outcome.
    wxSetAssertHandler(previous);
    EXPECT_EQ(reports, std::vector<std::string>{"wx_assert_false false Test assert."});
}

} // namespace
} // namespace PNTest
