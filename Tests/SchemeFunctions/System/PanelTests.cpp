// The scripts' file and folder panels: what each panel offers (title,
// wildcard, style, selected type, parent) and what the callback receives, with
// the panels answered by a dialog hook; and the panels answered by typing
// into them through the X server (xdotool).

#include "OpenGL/Gui/support/TestHost.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "SchemeFunctions/SystemProcedures.h"
#include "Support/RunTool.h"
#include "Support/SchemeEval.h"
#include "Support/TestMainLoop.h"
#include "Support/ToolkitPump.h"
#include "Support/ToolkitState.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libguile.h>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/modalhook.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <thread>

namespace PNTest {
namespace {

struct ShownPanel {
    std::string title;
    std::string wildcard;
    long style = 0;
    int filterIndex = -1;
    wxWindow* parent = nullptr;
    bool folder = false;
};

// Records each panel and answers it from a queue: the path to choose (set
// before the panel ends with OK), or nothing to cancel.
class PanelAnswers : public wxModalDialogHook {
public:
    int Enter(wxDialog* dialog) override
    {
        ShownPanel shown;
        shown.title = std::string(dialog->GetTitle().utf8_str());
        shown.style = dialog->GetWindowStyle();
        shown.parent = dialog->GetParent();
        if (auto* file = dynamic_cast<wxFileDialog*>(dialog)) {
            shown.title = std::string(file->GetMessage().utf8_str());
            shown.wildcard = std::string(file->GetWildcard().utf8_str());
            if (!shown.wildcard.empty())
                shown.filterIndex = file->GetFilterIndex();
        } else if (!dynamic_cast<wxDirDialog*>(dialog)) {
            return wxID_NONE;
        } else {
            shown.title = std::string(static_cast<wxDirDialog*>(dialog)->GetMessage().utf8_str());
            shown.folder = true;
        }
        panels.push_back(shown);
        if (answers.empty())
            return wxID_CANCEL;
        std::function<void(wxDialog*)> answer = answers.front();
        answers.pop_front();
        if (!answer)
            return wxID_CANCEL;
        answer(dialog);
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}

    std::vector<ShownPanel> panels;
    std::deque<std::function<void(wxDialog*)>> answers;
};

wxFrame* gOwner = nullptr;

PN::window test_owner() { return PN::window(gOwner); }

void RegisterProcedures()
{
    PN::RegisterPanelSchemeProcedures();
    static const PN::SchemeProcedure procedures[] = {PN_SCHEME_PROCEDURE("test-owner", test_owner)};
    PN::AddSchemeProcedures(procedures);
}

std::string Eval(const std::string& code) { return EvalWithPrimitives(code, RegisterProcedures); }

// The callback's arguments as `write` shows them, in order.
const char* const kPrelude = R"(
(define (call-with-handler thunk . args) (apply thunk args))
(define answers (quote ()))
(define (record answer) (set! answers (cons answer answers)))
(define (answered) (let ((all (reverse answers))) (set! answers '()) (with-output-to-string (lambda () (write all)))))
(define (raised-key thunk) (catch #t (lambda () (thunk) 'returned) (lambda (key . args) key)))
)";

class PanelTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        Eval(kPrelude);
        hook_.Register();
        gOwner = new wxFrame(nullptr, wxID_ANY, "Owner");
        gOwner->Show();
        std::ofstream(folder_ + "/take.wav") << "x";
        std::ofstream(folder_ + "/other.mp3") << "x";
    }
    void TearDown() override
    {
        hook_.Unregister();
        wxFrame* const owner = gOwner;
        if (owner)
            owner->Destroy();
        gOwner = nullptr;
        PumpUntil([owner] { return !owner || !wxTheApp->IsScheduledForDestruction(owner); });
    }

    PanelAnswers hook_;
    ScratchFolder scratch_;
    std::string folder_ = scratch_.Path();
};

TEST_F(PanelTests, EachPanelOffersItsTitleWildcardAndStyle)
{
    struct Case {
        std::string call;
        std::string title;
        std::string wildcard;
        long style;
        int filterIndex;
    };
    const long save = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    const long open = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    const std::string all = std::string(wxString(wxFileSelectorDefaultWildcardStr).utf8_str());
    const Case cases[] = {
        {"(run-save-panel (test-owner) \"/tmp\" \"a.wav\" \"wav\" record)", "Select Files", "*.wav", save, 0},
        {"(run-save-panel-ext-win (test-owner) \"/tmp\" \"a\" '((\"Wave\" . \"wav\") (\"AIFF\" . \"aif\")) 1 record)",
         "Select Files", "Wave|*.wav|AIFF|*.aif", save, 1},
        {"(run-open-panel (test-owner) \"/tmp\" \"\" \"wav\" record)", "Select Files", "WAV Files|*.wav", open, 0},
        {"(run-open-panel (test-owner) \"/tmp\" \"\" '(\"wav\") record)", "Select Files", "WAV Files|*.wav", open, 0},
        {"(run-open-panel (test-owner) \"/tmp\" \"\" '(\"wav\" \"mp3\") record)", "Select Files",
         "WAV, MP3 Files|*.wav;*.mp3|WAV Files|*.wav|MP3 Files|*.mp3", open, 0},
        {"(run-open-panel (test-owner) \"/tmp\" \"\" '(\"Flac\" \"ogg\" \"m4a\") record)", "Select Files",
         "FLAC, OGG, M4A Files|*.Flac;*.ogg;*.m4a|FLAC Files|*.Flac|OGG Files|*.ogg|M4A Files|*.m4a", open, 0},
        {"(run-open-files-or-dir-panel (test-owner) \"/tmp\" record)", "Select Files", all, open | wxFD_MULTIPLE, 0},
    };
    for (const Case& c : cases) {
        hook_.panels.clear();
        Eval(c.call);
        ASSERT_EQ(hook_.panels.size(), 1u) << c.call;
        const ShownPanel& shown = hook_.panels[0];
        EXPECT_EQ(shown.title, c.title) << c.call;
        EXPECT_EQ(shown.wildcard, c.wildcard) << c.call;
        EXPECT_EQ(shown.style & (save | open | wxFD_MULTIPLE), c.style) << c.call;
        EXPECT_EQ(shown.filterIndex, c.filterIndex) << c.call;
        EXPECT_EQ(shown.parent, gOwner) << c.call;
        EXPECT_EQ(Eval("(answered)"), "(#f)") << c.call << ": cancelled once";
    }
    hook_.panels.clear();
    Eval("(run-open-dir-panel (test-owner) \"/tmp\" record)");
    ASSERT_EQ(hook_.panels.size(), 1u);
    EXPECT_TRUE(hook_.panels[0].folder);
    EXPECT_EQ(hook_.panels[0].title, "Select Folder");
    EXPECT_EQ(Eval("(answered)"), "(#f)");
}

TEST_F(PanelTests, APanelWhoseWindowIsGoneHasNoParent)
{
    Eval("(define owner (test-owner))");
    wxFrame* const owner = gOwner;
    gOwner->Destroy();
    gOwner = nullptr;
    PumpUntil([owner] { return !wxTheApp->IsScheduledForDestruction(owner); });
    Eval("(run-open-dir-panel owner \"/tmp\" record)");
    ASSERT_EQ(hook_.panels.size(), 1u);
    EXPECT_EQ(hook_.panels[0].parent, nullptr);
    EXPECT_EQ(Eval("(answered)"), "(#f)");
}

TEST_F(PanelTests, AMalformedTypeListShowsNoPanel)
{
    const char* const calls[] = {
        "(run-open-panel (test-owner) \"/tmp\" \"\" '(\"wav\" 3) record)",
        "(run-open-panel (test-owner) \"/tmp\" \"\" 'wav record)",
        "(run-save-panel-ext-win (test-owner) \"/tmp\" \"a\" '((\"Wave\" . 1)) 0 record)",
        "(run-save-panel-ext-win (test-owner) \"/tmp\" \"a\" '(\"Wave\") 0 record)",
    };
    for (const char* call : calls) {
        EXPECT_EQ(Eval(std::string("(raised-key (lambda () ") + call + "))"), "wrong-type-arg") << call;
        EXPECT_TRUE(hook_.panels.empty()) << call;
        EXPECT_EQ(Eval("(answered)"), "()") << call;
    }
}

// ------------------------------------------------------------ typed answers

// Answers the next panel through the X server, on a thread of its own while
// the main thread runs the panel: waits for the panel's window, focuses it,
// runs `before` on the main thread (what the keyboard cannot reach), then
// presses the keys.
class Typist {
public:
    Typist(std::string title, std::vector<std::vector<std::string>> keys) : title_(title), keys_(std::move(keys))
    {
        thread_ = std::thread([this, title] {
            const ToolResult found = RunTool({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                                              "^" + title + "$"});
            std::string window = found.out.substr(0, found.out.find('\n'));
            ok_ = found.exitCode == 0 && !window.empty();
            // Only the map is waited for, not focus or layout: those settle in
            // the panel's own loop, which runs meanwhile.
            if (ok_)
                ok_ = RunTool({"timeout", "60", "xdotool", "windowfocus", "--sync", window}).exitCode == 0;
            ready_ = true;
            while (ok_ && !go_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (const auto& step : keys_) {
                if (!ok_)
                    break;
                std::vector<std::string> argv = {"timeout", "60", "xdotool"};
                argv.insert(argv.end(), step.begin(), step.end());
                ok_ = RunTool(argv).exitCode == 0;
            }
            done_ = true;
        });
    }
    ~Typist()
    {
        go_ = true;
        thread_.join();
    }

    // Main thread: lets the keys go once the panel takes them (it holds the
    // focus and has read its folder: Ctrl+A over a list still being filled
    // selects what it holds so far), after `before`.
    void Release(const std::function<void()>& before)
    {
        PumpUntil([&] { return ready_.load(); }, std::chrono::seconds(60));
        if (ok_)
            PumpUntil([&] { return ChooserTakesKeys(ShownChooser(title_)); }, std::chrono::seconds(60));
        if (before)
            before();
        go_ = true;
    }
    bool Ok() const { return ok_; }

private:
    std::string title_;
    std::vector<std::vector<std::string>> keys_;
    std::atomic<bool> ok_{false}, ready_{false}, go_{false}, done_{false};
    std::thread thread_;
};

// The panel on screen, as its show announced it; lets it show.
class ShownDialog : public wxModalDialogHook {
public:
    int Enter(wxDialog* dialog) override
    {
        current = dialog;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { current = nullptr; }
    wxDialog* current = nullptr;
};

// Runs `call` while a timer hands the typed keys over; a panel that is still
// open after a minute is cancelled, so a missed key fails the test instead
// of hanging it.
std::string RunTyped(const std::string& call, Typist& typist, wxDialog* const& shown,
                     const std::function<void()>& before = {})
{
    FunctionTimer release([&] { typist.Release(before); });
    release.StartOnce(10);
    {
        PNTest::ModalDialogGuard guard;
        Eval(call);
    }
    return Eval("(answered)");
}

class TypedPanelTests : public PanelTests {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HaveTool("xdotool"));
        PanelTests::SetUp();
        hook_.Unregister(); // these panels are shown
        shown_.Register();
    }
    void TearDown() override
    {
        shown_.Unregister();
        hook_.Register();
        PanelTests::TearDown();
    }

    ShownDialog shown_;
};

TEST_F(TypedPanelTests, AChosenNameIsAnsweredOnceAsGiven)
{
    // The offered name is decomposed (the Scheme escape keeps the test's
    // source in ASCII); a path is bytes here, so the script gets the same
    // bytes back, not a composed form that would name another file.
    Typist typist("Select Files", {{"key", "Return"}});
    const std::string answer = RunTyped(
        "(run-save-panel (test-owner) \"" + folder_ + "\" \"cafe\\u0301.wav\" \"wav\" record)", typist, shown_.current);
    EXPECT_TRUE(typist.Ok());
    EXPECT_EQ(answer, "(\"" + folder_ + "/cafe\xCC\x81.wav\")");
}

TEST_F(TypedPanelTests, EscapeCancelsWithFalseOnce)
{
    Typist typist("Select Files", {{"key", "Escape"}});
    EXPECT_EQ(RunTyped("(run-open-panel (test-owner) \"" + folder_ + "\" \"\" '(\"wav\" \"mp3\") record)", typist, shown_.current),
              "(#f)");
    EXPECT_TRUE(typist.Ok());
}

TEST_F(TypedPanelTests, TheSaveTypeInForceWhenThePanelClosesComesWithThePath)
{
    // Opened on the second type; the first is chosen before the name is typed.
    Typist typist("Select Files", {{"key", "ctrl+a"}, {"type", "--delay", "30", "mix.wav"}, {"key", "Return"}});
    const std::string answer = RunTyped(
        "(run-save-panel-ext-win (test-owner) \"" + folder_ + "\" \"a\" '((\"Wave\" . \"wav\") (\"AIFF\" . \"aif\")) 1 "
        "record)",
        typist, shown_.current, [this] {
            // As the person's choice in the type box: through the chooser itself.
            auto* dialog = dynamic_cast<wxFileDialog*>(shown_.current);
            ASSERT_NE(dialog, nullptr);
            auto* chooser = GTK_FILE_CHOOSER(dialog->GetHandle());
            GSList* filters = gtk_file_chooser_list_filters(chooser);
            ASSERT_EQ(g_slist_length(filters), 2u);
            EXPECT_EQ(gtk_file_chooser_get_filter(chooser), g_slist_nth_data(filters, 1));
            gtk_file_chooser_set_filter(chooser, GTK_FILE_FILTER(filters->data));
            g_slist_free(filters);
        });
    EXPECT_TRUE(typist.Ok());
    EXPECT_EQ(answer, "((\"" + folder_ + "/mix.wav\" . 0))");
}

TEST_F(TypedPanelTests, SeveralChosenFilesComeAsAList)
{
    Typist typist("Select Files", {{"key", "ctrl+a"}, {"key", "Return"}});
    const std::string answer =
        RunTyped("(run-open-files-or-dir-panel (test-owner) \"" + folder_ + "\" record)", typist, shown_.current);
    EXPECT_TRUE(typist.Ok());
    EXPECT_EQ(answer, "((\"" + folder_ + "/other.mp3\" \"" + folder_ + "/take.wav\"))");
}

TEST_F(TypedPanelTests, ATypedFolderIsAnswered)
{
    Typist typist("Select Folder", {{"key", "ctrl+l"}, {"type", "--delay", "30", folder_ + "/"}, {"key", "Return"}});
    EXPECT_EQ(RunTyped("(run-open-dir-panel (test-owner) \"/\" record)", typist, shown_.current), "(\"" + folder_ + "\")");
    EXPECT_TRUE(typist.Ok());
}

} // namespace
} // namespace PNTest
