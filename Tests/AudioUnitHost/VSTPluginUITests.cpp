// VST2 editors embedded in a dialog on an X server of the test's own: the
// stand-in draws into a window of its own on the window we give it, and
// Debian's framework-built equalizer draws its OpenGL editor there.

#include "AudioUnitHost/VSTPluginUI.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/panel.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include "AudioUnitHost/NativeWindow.h"
#include "AudioUnitHost/VSTPlugin.h"
#include "AudioUnitHost/support/EditorHarness.h"
#include "AudioUnitHost/support/TestPlugins.h"
#include "Platform/VST2/VST2ABI.h"
#include "Support/RunTool.h"

using namespace PNTest;

namespace {

const std::string kEQPlugin = "/usr/lib/vst/3BandEQ-vst.so";

template <typename F>
F VSTUIHook(const char* name)
{
    return reinterpret_cast<F>(StandInHook("Editor", name));
}

std::vector<int> Events()
{
    int events[4096];
    const int count = VSTUIHook<int (*)(int*, int)>("PNStandInEvents")(events, 4096);
    return std::vector<int>(events, events + std::min(count, 4096));
}

int CountOf(const std::vector<int>& events, int opcode)
{
    return static_cast<int>(std::count(events.begin(), events.end(), opcode));
}

// Gives each test a fresh plug-in, a 400 x 300 editor rectangle, an empty event log and a dialog
// of its own, while the X server and toolkit are started once for the suite. No editor is open yet
// when a test body begins.
class VSTEditor : public ::testing::Test {
protected:
    static void SetUpTestSuite() { guiStarted_ = StartEditorGui(); }

    void SetUp() override
    {
        // Skipping here keeps the test body from running, but TearDown still runs, with no plug-in
        // and no dialog made.
        if (!guiStarted_) {
            GTEST_SKIP() << "no X server or GUI toolkit";
        }
        plugin_ = std::make_unique<PN::VSTPlugin>(StandInVST2("Editor"), 0);
        VSTUIHook<void (*)(int, int)>("PNStandInSetEditorRect")(400, 300);
        // Emptied after the plug-in is constructed, so a test's log does not begin with the
        // opcodes of its opening.
        VSTUIHook<void (*)()>("PNStandInResetEvents")();
        dialog_ = MakeEditorDialog(500, 420);
    }

    void TearDown() override
    {
        // The instance goes before the dialog, and the loop then runs what either left for the
        // main thread, so nothing spills into the next test. Some tests have already done one of
        // these steps themselves.
        plugin_.reset();
        DestroyEditorDialog(dialog_);
        EXPECT_TRUE(PumpUntilSettled());
    }

    static bool guiStarted_;
    std::unique_ptr<PN::VSTPlugin> plugin_;
    EditorDialog dialog_;
};

bool VSTEditor::guiStarted_ = false;

TEST_F(VSTEditor, OpensInOurWindowAtThePluginsRectangle)
{
    const struct Case {
        const char* name;
        int width, height; // the plug-in's rectangle; a negative width gives none
        wxSize expected;
    } cases[] = {
        {"400 x 300", 400, 300, {400, 300}},
        {"odd size", 257, 131, {257, 131}},
        {"no rectangle", -1, 0, {0, 0}},
    };
    // The same instance opens an editor in every round without the last one being closed first, so
    // from the second round on the log also holds the previous editor's closing.
    for (const Case& c : cases) {
        VSTUIHook<void (*)(int, int)>("PNStandInSetEditorRect")(c.width, c.height);
        VSTUIHook<void (*)()>("PNStandInResetEvents")();
        wxWindow* window = plugin_->InstantiateGUI(dialog_.content);
        ASSERT_TRUE(window) << c.name;
        EXPECT_EQ(window->GetParent(), dialog_.content) << c.name;
        EXPECT_EQ(window->GetMinSize(), c.expected) << c.name;
        EXPECT_EQ(window->GetSize(), c.expected) << c.name;
        std::vector<int> opening = Events();
        std::erase_if(opening, [](int e) { return e == effEditClose || e == effEditIdle; }); // the previous editor's
        EXPECT_EQ(opening, (std::vector<int>{effEditGetRect, effEditOpen, effEditGetRect}))
            << c.name << ": asked before opening, then for the size";
        const unsigned long xid = PN::NativeWindowId(window);
        EXPECT_NE(xid, 0u) << c.name;
        // The id passed with effEditOpen has to be that of the very window InstantiateGUI
        // returned.
        EXPECT_EQ(VSTUIHook<unsigned long (*)()>("PNStandInEditorParent")(), xid) << c.name;
        if (c.width > 0) {
            EXPECT_EQ(X11ChildrenOf(xid).size(), 1u) << c.name << ": the plug-in's window is ours";
        }
    }
}

TEST_F(VSTEditor, ScreenshotShowsTheEditor)
{
    wxWindow* window = plugin_->InstantiateGUI(dialog_.content);
    ASSERT_TRUE(window);
    window->Move(20, 10); // placed, as the scripts' layout does
    ScratchFolder scratch;
    std::vector<std::uint8_t> pixels;
    // The plug-in paints on its own connection; the picture follows shortly.
    ASSERT_TRUE(PumpUntil([&] {
        // Three bytes per pixel, row by row. The size test comes first so that the indices after
        // it stay in range: byte (150 * 400 + 200) * 3 + 2 is the blue part of the middle pixel,
        // C0 in 2060C0.
        pixels = GrabWindow(window);
        // The plug-in paints its white corner when it handles the window's first exposure.
        return pixels.size() == 400u * 300u * 3u && pixels[(150 * 400 + 200) * 3 + 2] == 0xC0 &&
               pixels[(5 * 400 + 5) * 3] == 0xFF;
    })) << "no editor on screen; see " << (GrabWindow(window, scratch / "editor.png"), scratch.Keep(), scratch / "editor.png");
    // Packs a pixel as 0xRRGGBB. It does no range check, so x must stay below 400 and y below 300.
    auto at = [&](int x, int y) {
        const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * 400 + x) * 3];
        return (p[0] << 16) | (p[1] << 8) | p[2];
    };
    EXPECT_EQ(at(200, 150), 0x2060C0) << "the editor's colour in the middle";
    EXPECT_EQ(at(5, 5), 0xFFFFFF) << "its white corner at the top left";
    // The last pixel of the picture, which shows that the editor fills its whole rectangle.
    EXPECT_EQ(at(399, 299), 0x2060C0);
    if (const char* keep = std::getenv("PN_KEEP_SCREENSHOTS"))
        GrabWindow(window, std::string(keep) + "/vst2-editor.png");
}

TEST_F(VSTEditor, PluginResizeRunsOnTheMainThreadWithTheBorderMeasuredOnce)
{
    wxWindow* window = plugin_->InstantiateGUI(dialog_.content);
    ASSERT_TRUE(window);
    dialog_.dialog->SetSize(420, 360); // 20 wider and 60 taller than the editor
    AEffect* effect = plugin_->Effect();
    auto ask = VSTUIHook<VstIntPtr (*)(AEffect*, VstInt32, VstInt32, VstIntPtr, void*)>("PNStandInAskHost");
    // The expected dialog is the editor plus a border of 20 x 60, as it was at the first request:
    // 300 x 200 gives 320 x 260. Measuring again in the second round, with the dialog back at 420
    // x 360 around a 500 x 350 editor, would give a border of -80 x 10 and a dialog of 220 x 210.
    const struct Case {
        int width, height;
        wxSize dialog;
    } cases[] = {{500, 350, {520, 410}}, {300, 200, {320, 260}}};
    for (const Case& c : cases) {
        VstIntPtr answer = -1;
        // The main thread sits in join and runs no events meanwhile, so the request has to return
        // without waiting for the resize; otherwise both threads would hang. The start value of -1
        // shows that an answer was really stored.
        std::thread([&] { answer = ask(effect, audioMasterSizeWindow, c.width, c.height, nullptr); }).join();
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(dialog_.dialog->GetSize(), wxSize(420, 360)) << "nothing resized off the main thread";
        ASSERT_TRUE(PumpUntil([&] { return window->GetSize() == wxSize(c.width, c.height); }))
            << c.width << " x " << c.height;
        // The toolkit's sizes follow the X server's answers, which a slow
        // run may see a little later.
        EXPECT_TRUE(PumpUntil([&] { return dialog_.dialog->GetSize() == c.dialog; }, std::chrono::seconds(5)))
            << c.width << " x " << c.height << ": the dialog is " << dialog_.dialog->GetSize().x << " x "
            << dialog_.dialog->GetSize().y;
        // Its own answer to this size may still be on its way behind an
        // older one: the loop runs until the dialog is back.
        dialog_.dialog->SetSize(420, 360);
        ASSERT_TRUE(PumpUntilHandled());
        // The result is not asserted here, as the next round compares the dialog's size itself
        // before anything is pumped.
        PumpUntil([&] { return dialog_.dialog->GetSize() == wxSize(420, 360); }, std::chrono::seconds(5));
    }
}

TEST_F(VSTEditor, LayoutAfterAPositivePositionKeepsTheSize)
{
    wxWindow* window = plugin_->InstantiateGUI(dialog_.content);
    ASSERT_TRUE(window);
    // The steps act on one window and build on each other, so their order matters. A positive x
    // alone is enough to count as a position, as the second step shows.
    const struct Step {
        wxRect asked;
        wxRect expected;
    } steps[] = {
        {{0, 0, 410, 310}, {0, 0, 410, 310}},   // at the origin: still taking sizes
        {{30, 0, 400, 300}, {30, 0, 400, 300}}, // the first real position, taken
        {{0, 0, 100, 100}, {30, 0, 400, 300}},  // ignored from now on
        {{50, 60, 700, 500}, {30, 0, 400, 300}},
    };
    for (const Step& s : steps) {
        window->SetSize(s.asked);
        EXPECT_EQ(window->GetRect(), s.expected) << s.asked.x << "," << s.asked.y << " " << s.asked.width;
    }
    // Only the size changes: the window stays at 30, 0, where the layout put it, and the sizes
    // ignored above do not block this path.
    plugin_->ResizeEditor(380, 280);
    EXPECT_EQ(window->GetRect(), wxRect(30, 0, 380, 280)) << "the plug-in's own request is carried out";
}

TEST_F(VSTEditor, IdleEvery100msAndClosingTheDialogClosesOnce)
{
    ASSERT_TRUE(plugin_->InstantiateGUI(dialog_.content));
    const auto start = std::chrono::steady_clock::now();
    // The predicate takes a new snapshot each time it is asked, so it sees the idle calls that the
    // pumping itself lets through.
    ASSERT_TRUE(PumpUntil([] { return CountOf(Events(), effEditIdle) >= 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300))
        << "three idle calls take three periods at least";

    DestroyEditorDialog(dialog_);
    std::vector<int> events = Events();
    EXPECT_EQ(CountOf(events, effEditClose), 1);
    // Either outcome is accepted, no editor object at all or one that has let go of its window.
    EXPECT_EQ(plugin_->Editor() ? plugin_->Editor()->Window() : nullptr, nullptr);
    // Counted after the dialog is gone, so any idle call above this number came from a timer that
    // outlived the editor.
    const int idles = CountOf(events, effEditIdle);
    // Three idle periods: an idle timer left running would have called again.
    PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(CountOf(Events(), effEditIdle), idles) << "no idle calls after closing";

    plugin_.reset();
    events = Events();
    EXPECT_EQ(CountOf(events, effEditClose), 1) << "no second close";
    EXPECT_EQ(CountOf(events, effClose), 1);
}

TEST_F(VSTEditor, SecondEditorClosesTheFirstBeforeOpening)
{
    wxWindow* first = plugin_->InstantiateGUI(dialog_.content);
    wxWindow* second = plugin_->InstantiateGUI(dialog_.content);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    std::vector<int> events = Events();
    std::vector<int> editorEvents;
    // Rectangle queries and idle calls are left out, since only the order of opening and closing
    // matters: the first editor's close must lie between the two opens.
    std::copy_if(events.begin(), events.end(), std::back_inserter(editorEvents),
                 [](int e) { return e == effEditOpen || e == effEditClose; });
    EXPECT_EQ(editorEvents, (std::vector<int>{effEditOpen, effEditClose, effEditOpen}));
    first->Destroy(); // the closed editor's window: nothing more to close
    ASSERT_TRUE(PumpUntilSettled());
    // Still the one close that opening the second editor caused; destroying the first window adds
    // none.
    EXPECT_EQ(CountOf(Events(), effEditClose), 1);
    plugin_.reset();
    EXPECT_EQ(CountOf(Events(), effEditClose), 2) << "the second editor closes with the instance";
}

TEST_F(VSTEditor, InstanceDestroyedElsewhereThenDialogClosedClosesOnce)
{
    ASSERT_TRUE(plugin_->InstantiateGUI(dialog_.content));
    // Joined before the dialog is closed, and no events run in between, so work handed to the main
    // thread is still waiting at that point.
    std::thread([&] { plugin_.reset(); }).join();
    // The instance is gone; its editor's teardown waits for the main thread,
    // and the dialog closes before it runs.
    DestroyEditorDialog(dialog_);
    // Waits for effClose because the effect must be closed last, so the editor's close has to be
    // in the log by then.
    ASSERT_TRUE(PumpUntil([] { return CountOf(Events(), effClose) == 1; }));
    const std::vector<int> events = Events();
    EXPECT_EQ(CountOf(events, effEditClose), 1);
    // Compares where each opcode first appears. Both are known to be in the log from the checks
    // above, so neither search runs off the end.
    EXPECT_LT(std::find(events.begin(), events.end(), effEditClose) - events.begin(),
              std::find(events.begin(), events.end(), effClose) - events.begin());
}

TEST_F(VSTEditor, FrameworkEqualizerDrawsItsEditorInOurWindow)
{
    if (InstalledVST2(kEQPlugin).empty()) {
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    }
    // A local instance, so it is destroyed when the test body ends, before TearDown closes the
    // dialog its editor sits in.
    PN::VSTPlugin eq(kEQPlugin, 0);
    wxWindow* window = eq.InstantiateGUI(dialog_.content);
    ASSERT_TRUE(window);
    AEffect* effect = eq.Effect();
    // The effect stores a pointer to a rectangle of its own here, so there is nothing to free.
    ERect* rect = nullptr;
    effect->dispatcher(effect, effEditGetRect, 0, 0, &rect, 0);
    ASSERT_TRUE(rect);
    const wxSize size(rect->right - rect->left, rect->bottom - rect->top);
    EXPECT_GT(size.x, 0);
    EXPECT_EQ(window->GetMinSize(), size);
    EXPECT_EQ(window->GetSize(), size);
    const unsigned long xid = PN::NativeWindowId(window);
    ASSERT_FALSE(X11ChildrenOf(xid).empty()) << "the editor's window is a child of ours";
    window->Move(10, 10); // placed, as the scripts' layout does

    ScratchFolder scratch;
    std::vector<std::uint8_t> pixels;
    std::set<int> colours;
    // The result is dropped on purpose: after a timeout the check below fails with a saved picture
    // to look at.
    PumpUntil([&] {
        pixels = GrabWindow(window);
        colours.clear();
        // Looks at every 97th pixel; a step that is a multiple of 3 keeps i on a red byte, and i +
        // 2 keeps the last read inside the buffer. An empty picture gives no colours at all.
        for (std::size_t i = 0; i + 2 < pixels.size(); i += 3 * 97)
            colours.insert((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
        return colours.size() > 8;
    });
    EXPECT_GT(colours.size(), 8u) << "the picture is blank; see "
                                   << (GrabWindow(window, scratch / "eq.png"), scratch.Keep(), scratch / "eq.png");
    if (const char* keep = std::getenv("PN_KEEP_SCREENSHOTS"))
        GrabWindow(window, std::string(keep) + "/vst2-eq.png");
}

} // namespace
