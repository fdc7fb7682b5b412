// VST3 editors embedded in a dialog on an X server of the test's own, with
// the module whose view and controller the tests script: attaching, the run
// loop, size limits, resize requests, parameter edits and the order of
// teardown.

#include "AudioUnitHost/VST3PluginUI.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/panel.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "AudioUnitHost/NativeWindow.h"
#include "AudioUnitHost/VST3ModuleSearch.h"
#include "Platform/VST3/Module.h"
#include "Platform/VST3/VST3Editor.h"
#include "AudioUnitHost/VST3Plugin.h"
#include "AudioUnitHost/support/EditorHarness.h"
#include "AudioUnitHost/support/TestPlugins.h"
#include "Support/RunTool.h"

using namespace PNTest;

namespace {

// The cast is unchecked: F has to spell out the exact signature of the module's function, as a
// wrong one still compiles and the call is then undefined behaviour.
template <typename F>
F Hook(const char* name)
{
    return reinterpret_cast<F>(TinyEditorHook(name));
}

// Tallies run from the last PNTinyEditorReset. Load resets after building the instance, so what
// the constructor made the module do is not in them.
int Count(const char* what)
{
    return Hook<int (*)(const char*)>("PNTinyEditorCount")(what);
}

// Passed with designated initialisers, which must follow the order of the fields. Limits left at 0
// mean that the view sets none; the tests then expect a minimum of 0 and a maximum of 10000.
struct Script {
    int width = 400, height = 300;
    bool resizable = false;
    bool getSizeFails = false;
    bool noView = false;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

// Hands over the whole script, so a field the caller leaves out goes back to its default.
// Apply({.getSizeFails = true}) thus also makes the view 400 x 300 and no longer resizable.
void Apply(const Script& s)
{
    Hook<void (*)(int, int, bool, bool, bool, int, int, int, int)>("PNTinyEditorScript")(
        s.width, s.height, s.resizable, s.getSizeFails, s.noView, s.minWidth, s.minHeight, s.maxWidth, s.maxHeight);
}

// SetUp makes an empty dialog, Load puts an instance in plugin_ and Open embeds its editor in the
// dialog's content. A test that wants the module's counts has to go through Load first, or reset
// and script the module itself.
class VST3Editor : public ::testing::Test {
protected:
    // Runs once for the suite, so the outcome is kept in a static for SetUp to skip each test on.
    // After such a skip googletest still calls TearDown, with no instance loaded.
    static void SetUpTestSuite() { guiStarted_ = StartEditorGui(); }

    void SetUp() override
    {
        if (!guiStarted_) {
            GTEST_SKIP() << "no X server or GUI toolkit";
        }
        // Held, so that the module's records outlive its instances.
        module_ = PN::LoadVST3Module(TinyEditorBundle());
        dialog_ = MakeEditorDialog(500, 420);
    }

    // The instance goes before the dialog, so that the editor is taken down while its windows
    // still exist. The pumping then has to run out, or work left by one test would reach the next.
    // DialogClosedFirstThenInstanceDestroyed takes the opposite order, and its dialog arrives here
    // already destroyed.
    void TearDown() override
    {
        plugin_.reset();
        DestroyEditorDialog(dialog_);
        EXPECT_TRUE(PumpUntilSettled());
    }

    // A fresh instance of the class, with the module's records cleared and
    // its views scripted.
    void Load(const char* classId, const Script& script = {})
    {
        // An instance still held from an earlier case is destroyed by this assignment, after the
        // new one is built and before the reset below. Neither its teardown nor the new one's
        // construction is counted, which is why the reset must not move up.
        plugin_ = std::make_unique<PN::VST3Plugin>(TinyEditorBundle(), classId);
        Hook<void (*)()>("PNTinyEditorReset")();
        Apply(script);
    }

    // An ASSERT cannot be used in a function that returns a value, so a null holder is recorded
    // here and the callers assert on it again to stop. A failure to open arrives as an exception
    // instead, as FailuresLeaveNoEditor shows.
    wxWindow* Open()
    {
        wxWindow* holder = plugin_->InstantiateGUI(dialog_.content);
        EXPECT_TRUE(holder);
        return holder;
    }

    static bool guiStarted_;
    std::shared_ptr<VST3::Hosting::Module> module_;
    std::unique_ptr<PN::VST3Plugin> plugin_;
    EditorDialog dialog_;
};

bool VST3Editor::guiStarted_ = false;

TEST_F(VST3Editor, AttachesToOurWindowAndRunsOnOurLoop)
{
    // The counts in closed add to those in opened, as nothing is reset in between. With its own
    // controller, opening initialises the effect once but closing shows two terminates: the other
    // belongs to the component, initialised before Load's reset. The split class shows the same
    // with 0 and 1. The maps check how often a call came, not in which order.
    const struct Case {
        const char* name;
        const char* classId;
        std::map<std::string, int> opened; // what the module saw once the editor is open
        std::map<std::string, int> closed; // and once it is gone again
    } cases[] = {
        {"its own controller",
         kTinyEditorSingle,
         {{"effect initialize", 1}, {"connect", 2}, {"setComponentHandler", 1}, {"setComponentState", 1},
          {"setFrame", 1}, {"attached", 1}},
         {{"removed", 1}, {"setFrame null", 1}, {"disconnect", 2}, {"setComponentHandler null", 1},
          {"effect terminate", 2}}},
        {"a controller class",
         kTinyEditorSplit,
         {{"controller initialize", 1}, {"effect initialize", 0}, {"connect", 2}, {"setComponentHandler", 1},
          {"setComponentState", 1}, {"attached", 1}},
         {{"removed", 1}, {"disconnect", 2}, {"setComponentHandler null", 1}, {"controller terminate", 1},
          {"effect terminate", 1}}},
    };
    for (const Case& c : cases) {
        Load(c.classId);
        wxWindow* holder = Open();
        ASSERT_TRUE(holder) << c.name;
        EXPECT_EQ(holder->GetParent(), dialog_.content) << c.name;
        EXPECT_EQ(holder->GetSize(), wxSize(400, 300)) << c.name << ": the view's getSize";
        // These are checked before any pumping, so the calls must have been made by the time
        // InstantiateGUI returns.
        for (const auto& [what, count] : c.opened)
            EXPECT_EQ(Count(what.c_str()), count) << c.name << ": " << what;
        EXPECT_STREQ(Hook<const char* (*)()>("PNTinyEditorPlatformType")(), "X11EmbedWindowID") << c.name;
        const unsigned long xid = PN::NativeWindowId(holder);
        EXPECT_EQ(Hook<unsigned long (*)()>("PNTinyEditorParent")(), xid) << c.name;
        EXPECT_EQ(X11ChildrenOf(xid).size(), 1u) << c.name << ": the view's window is ours";
        EXPECT_FLOAT_EQ(Hook<float (*)()>("PNTinyEditorScale")(), 1.0f) << c.name;
        // Timer and descriptor calls come about while our loop is pumped, so they show that the
        // view's registrations were taken up. Three timer calls also prove that the timer repeats.
        EXPECT_TRUE(PumpUntil([] { return Count("timer") >= 3 && Count("fd") >= 1; }))
            << c.name << ": timers " << Count("timer") << ", descriptor calls " << Count("fd");

        // The instance goes on the main thread: the editor first, then the component.
        plugin_.reset();
        for (const auto& [what, count] : c.closed)
            EXPECT_EQ(Count(what.c_str()), count) << c.name << ": " << what;
        // Read after the instance is gone, so one further call during the wait shows up as a
        // difference.
        const int timers = Count("timer");
        // Long enough for the editor's timer to have fired again had it been left.
        PumpFor(std::chrono::milliseconds(60));
        EXPECT_EQ(Count("timer"), timers) << c.name << ": the timer was removed with the editor";
    }
}

TEST_F(VST3Editor, TopLevelLimitsFollowTheView)
{
    // A fixed view gives equal limits, 400 x 300 plus the border on both sides, so the dialog
    // cannot be dragged to another size.
    const struct Case {
        const char* name;
        Script script;
        wxSize min, max; // without the border
    } cases[] = {
        {"fixed size", {.width = 400, .height = 300}, {400, 300}, {400, 300}},
        {"resizable, no limits", {.width = 400, .height = 300, .resizable = true}, {0, 0}, {10000, 10000}},
        {"resizable within limits",
         {.width = 400, .height = 300, .resizable = true, .minWidth = 200, .minHeight = 100, .maxWidth = 800,
          .maxHeight = 600},
         {200, 100},
         {800, 600}},
    };
    for (const Case& c : cases) {
        // Limits are set on the dialog itself, so each case needs a new one, or it could pass on
        // what the case before left. The instance of that earlier case is still alive here and
        // goes in Load, after its dialog.
        DestroyEditorDialog(dialog_);
        dialog_ = MakeEditorDialog(500, 420);
        Load(kTinyEditorSingle, c.script);
        wxWindow* holder = Open();
        ASSERT_TRUE(holder) << c.name;
        EXPECT_EQ(plugin_->IsViewResizable(), c.script.resizable) << c.name;
        // Whatever the dialog has beyond the holder counts as border. It has to be taken before
        // the layout below, which may set limits on the dialog.
        const wxSize border = dialog_.dialog->GetSize() - holder->GetSize();
        holder->SetSize(wxSize(400, 300)); // the first layout after attaching measures the border
        EXPECT_EQ(dialog_.dialog->GetMinSize(), c.min + border) << c.name;
        EXPECT_EQ(dialog_.dialog->GetMaxSize(), c.max + border) << c.name;
    }
}

TEST_F(VST3Editor, ResizeRequestsFollowGetSize)
{
    Load(kTinyEditorSingle, {.width = 400, .height = 300, .resizable = true});
    wxWindow* holder = Open();
    ASSERT_TRUE(holder);
    // Asked before any layout: the border is measured before the dialog changes.
    const wxSize border = dialog_.dialog->GetSize() - holder->GetSize();
    auto request = Hook<int (*)(int, int, int, int)>("PNTinyEditorRequestResize");
    // The view asks for one size and its getSize then reports another; the report wins. Asking for
    // 10 x 10 with a report of 300 x 200 gives a holder of 300 x 200, and the last case asks for
    // the size already in place.
    const struct Case {
        wxSize ask, report;
    } cases[] = {{{640, 480}, {500, 350}}, {{10, 10}, {300, 200}}, {{300, 200}, {300, 200}}};
    for (const Case& c : cases) {
        EXPECT_EQ(request(c.ask.x, c.ask.y, c.report.x, c.report.y), 0) << c.ask.x;
        EXPECT_EQ(holder->GetSize(), c.report) << c.ask.x;
        EXPECT_EQ(dialog_.dialog->GetSize(), c.report + border) << c.ask.x;
        // The limits must still be the view's plus the same border: a border measured anew halfway
        // through the resize would shift them.
        EXPECT_EQ(dialog_.dialog->GetMaxSize(), wxSize(10000, 10000) + border) << c.ask.x;
        int width = 0, height = 0;
        // onSize may arrive after the request has returned. The result of the wait is dropped,
        // since the comparison below reports the actual size if it never came.
        PumpUntil([&] {
            Hook<void (*)(int*, int*)>("PNTinyEditorLastOnSize")(&width, &height);
            return wxSize(width, height) == c.report;
        });
        EXPECT_EQ(wxSize(width, height), c.report) << c.ask.x << ": the view's onSize";
    }
    // A view that cannot tell its size changes nothing.
    Apply({.getSizeFails = true});
    // The request is still answered with 0, and the holder keeps the 300 x 200 of the last case
    // above.
    EXPECT_EQ(request(900, 900, 900, 900), 0);
    EXPECT_EQ(holder->GetSize(), wxSize(300, 200));
}

TEST_F(VST3Editor, EditsReachTheProcessor)
{
    Load(kTinyEditorSplit);
    ASSERT_TRUE(Open());
    auto edit = Hook<int (*)(double)>("PNTinyEditorEdit");
    auto last = Hook<double (*)()>("PNTinyEditorLastParameter");
    EXPECT_EQ(Hook<int (*)(int)>("PNTinyEditorRestart")(1), 3) << "restartComponent: kNotImplemented";

    // Rendering: the next block carries the value.
    InputFeed feed{std::vector<float>(2 * 256, 0.5f), 2};
    plugin_->InitRender(2, 48000, 0, &InputFeed::Callback, &feed);
    // Nothing pumps the loop between this edit and the Render call, so the block itself must have
    // brought the value. 0.25 and 0.75 are exact in binary, so comparing them for equality is
    // sound.
    EXPECT_EQ(edit(0.25), 0);
    std::vector<float> out(2 * 128);
    plugin_->Render(128, out.data());
    EXPECT_DOUBLE_EQ(last(), 0.25);
    // Ends the rendering, so that no block can carry the next edit and it has to arrive through
    // the loop.
    plugin_->FinishRender();

    // Idle: the parameter sync hands it over on the main thread.
    EXPECT_EQ(edit(0.75), 0);
    EXPECT_TRUE(PumpUntil([&] { return last() == 0.75; })) << last();
}

TEST_F(VST3Editor, DialogClosedFirstThenInstanceDestroyed)
{
    Load(kTinyEditorSingle);
    ASSERT_TRUE(Open());
    DestroyEditorDialog(dialog_);
    // The view may still ask after its holder is gone. The call has to succeed without reaching
    // for a window.
    EXPECT_EQ(Hook<int (*)(int, int, int, int)>("PNTinyEditorRequestResize")(640, 480, 640, 480), 0)
        << "a request without a holder is ignored";
    EXPECT_FALSE(plugin_->IsViewResizable());
    plugin_.reset(); // under the address sanitizer: touches no destroyed window
    // One call in total, whether it came when the dialog closed or when the instance went: a
    // second would mean that both paths detach the view.
    EXPECT_EQ(Count("removed"), 1);
    EXPECT_EQ(Count("effect terminate"), 2);
}

TEST_F(VST3Editor, InstanceDestroyedElsewhereClosesItsEditorOnTheMainThread)
{
    Load(kTinyEditorSingle);
    ASSERT_TRUE(Open());
    // The join makes the destructor finish before the counts are read, and the loop is not pumped
    // until the wait below. What the destructor posted to the main thread is therefore still
    // pending in the next two checks.
    std::thread([&] { plugin_.reset(); }).join();
    EXPECT_EQ(Count("removed"), 0) << "nothing of the editor is touched off the main thread";
    // The view outlives its instance for this moment, so the handler it calls must still exist and
    // must not pass the value on to the destroyed plug-in.
    EXPECT_EQ(Hook<int (*)(double)>("PNTinyEditorEdit")(0.5), 0) << "an edit meanwhile goes nowhere";
    EXPECT_TRUE(PumpUntil([] { return Count("removed") == 1; }));
    EXPECT_EQ(Count("effect terminate"), 2);
}

TEST_F(VST3Editor, FailuresLeaveNoEditor)
{
    // One failure comes after the controller was set up, the other before there is a controller at
    // all. Only the first has anything to undo.
    const struct Case {
        const char* name;
        std::string bundle;
        const char* classId;
        Script script;
        const char* message;
    } cases[] = {
        {"no view", TinyEditorBundle(), kTinyEditorSplit, {.noView = true}, "Couldn't open the VST3 view."},
        {"no controller", TinyBundle(), kTinyRecorder, {}, "Failed to instantiate edit controller"},
    };
    for (const Case& c : cases) {
        // Load is not used, as it is tied to the editor bundle. The hooks below always address
        // that bundle's module, so in the second case they do not affect the plug-in under test.
        plugin_ = std::make_unique<PN::VST3Plugin>(c.bundle, c.classId);
        Hook<void (*)()>("PNTinyEditorReset")();
        Apply(c.script);
        try {
            plugin_->InstantiateGUI(dialog_.content);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
        EXPECT_EQ(plugin_->Editor(), nullptr) << c.name;
        EXPECT_FALSE(plugin_->IsViewResizable()) << c.name;
        // The instance is still alive here, so these calls must come from the failed opening
        // itself and not from the destructor.
        if (c.script.noView) {
            EXPECT_EQ(Count("controller terminate"), 1) << c.name << ": the controller is not left initialised";
            EXPECT_EQ(Count("setComponentHandler null"), 1) << c.name;
        }
    }
}

TEST_F(VST3Editor, ScreenshotShowsTheView)
{
    Load(kTinyEditorSingle);
    wxWindow* holder = Open();
    ASSERT_TRUE(holder);
    holder->Move(10, 10); // placed, as the scripts' layout does
    ScratchFolder scratch;
    std::vector<std::uint8_t> pixels;
    // The size is compared first, so an empty or partial grab is never indexed. The pixels tested
    // are the green byte at (200, 150), offset 180601, and the red byte at (5, 5), offset 6015.
    // The streamed expression runs only on failure: it saves the picture and keeps the folder, so
    // that the path printed still exists.
    ASSERT_TRUE(PumpUntil([&] {
        pixels = GrabWindow(holder);
        return pixels.size() == 400u * 300u * 3u && pixels[(150 * 400 + 200) * 3 + 1] == 0xA0 &&
               pixels[(5 * 400 + 5) * 3] == 0xFF;
    })) << "no view on screen; see " << (GrabWindow(holder, scratch / "view.png"), scratch.Keep(), scratch / "view.png");
    // Packs the three bytes of a pixel as 0xRRGGBB, with rows of 400 pixels and no bounds check.
    // It relies on the size established by the wait above.
    auto at = [&](int x, int y) {
        const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * 400 + x) * 3];
        return (p[0] << 16) | (p[1] << 8) | p[2];
    };
    // The wait looked at one channel of each point, so the full colours are compared here.
    EXPECT_EQ(at(200, 150), 0x30A050);
    EXPECT_EQ(at(5, 5), 0xFFFFFF);
    if (const char* keep = std::getenv("PN_KEEP_SCREENSHOTS"))
        GrabWindow(holder, std::string(keep) + "/vst3-view.png");
}

TEST_F(VST3Editor, FrameworkPluginDrawsItsViewInOurWindow)
{
    const std::string bundle = DPFBundle("PNTestGainUI");
    plugin_ = std::make_unique<PN::VST3Plugin>(bundle, EffectClassId(bundle));
    wxWindow* holder = Open();
    ASSERT_TRUE(holder);
    Steinberg::ViewRect size;
    ASSERT_EQ(plugin_->Editor()->View()->getSize(&size), Steinberg::kResultOk);
    EXPECT_EQ(holder->GetSize(), wxSize(size.getWidth(), size.getHeight()));
    // Pins the size as well, since the pixel offsets below count rows of 300.
    EXPECT_EQ(holder->GetSize(), wxSize(300, 200));
    const unsigned long xid = PN::NativeWindowId(holder);
    EXPECT_FALSE(X11ChildrenOf(xid).empty()) << "the view's window is a child of ours";

    holder->Move(10, 10); // placed, as the scripts' layout does
    std::vector<std::uint8_t> pixels;
    // Captures pixels by reference, so it reads the latest grab, and may be called only once that
    // has its full size.
    auto at = [&](int x, int y) {
        const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * 300 + x) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // Allows 2 per channel for rounding when the colour is drawn: 189 to 193 pass for a wanted
    // 191.
    auto near = [](const std::vector<int>& got, const std::vector<int>& want) {
        for (std::size_t i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 2)
                return false;
        return true;
    };
    // Orange once our run loop has given the view's timer three calls (grey before).
    const std::vector<int> body{191, 64, 32}, band{255, 255, 255};
    // The size test must stay in front, as it keeps at() from reading an empty vector. Grabs taken
    // before the view has turned orange simply fail and are repeated.
    const bool drawn = PumpUntil([&] {
        pixels = GrabWindow(holder);
        return pixels.size() == 300u * 200u * 3u && near(at(150, 150), body) && near(at(5, 5), band);
    });
    ScratchFolder scratch;
    EXPECT_TRUE(drawn) << "the view is not on the screen; see "
                       << (GrabWindow(holder, scratch / "dpf.png"), scratch.Keep(), scratch / "dpf.png");
    if (const char* keep = std::getenv("PN_KEEP_SCREENSHOTS"))
        GrabWindow(holder, std::string(keep) + "/vst3-dpf.png");
}

} // namespace
