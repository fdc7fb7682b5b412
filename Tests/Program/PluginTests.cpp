// Plug-ins as a user meets them in the real program: the test plug-ins the
// build makes are found through the plug-in path settings (VST_PATH,
// VST3_PATH), probed in child runs of the program, offered under
// Effects › Plug-ins › <maker>, and applied through their dialog as one edit
// that Save writes. What the probes found is kept for the next start. Among
// the stand-ins are a plug-in that crashes and one that hangs while loading:
// neither keeps the others from being offered.

#include "Program/support/ProgramSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using PNTest::EditsDriver;
using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::WaitUntil;

const std::string kPluginTestMaker = "Peltrane Tests";

bool HavePluginSessionTools()
{
    for (const char* tool : {"Xvfb", "xdotool", "openbox", "sox", "md5sum"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

std::string PluginTestMd5(const std::string& path)
{
    const std::string out = RunTool({"md5sum", path}).out;
    return out.substr(0, out.find(' '));
}

// sox's "Maximum amplitude" over frames [from, from + count) of the file.
double PluginTestPeak(const std::string& path, long from, long count)
{
    const std::string text = RunTool({"sox", path, "-n", "trim", std::to_string(from) + "s",
                                      std::to_string(count) + "s", "stat"})
                                 .err;
    const std::string key = "Maximum amplitude:";
    const auto at = text.find(key);
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + key.size());
}

// The labels of a group of the Plug-ins submenu as the scripts make them,
// joined by "|"; "#f" while the group is not there.
std::string GroupLabelsExpression(const std::string& group)
{
    return "(let ((g (assoc \"" + group +
           "\" (plugin-menu-entries)))) (if g (string-join (map car (caddr g)) \"|\") #f))";
}

// Where an entry sits among the entries a menu's Down key stops at (enabled
// items and submenus; not separators or greyed items), asked of the scripts.
std::string SelectableIndexExpression(const std::string& entries, const std::string& label)
{
    return "(let loop ((es " + entries + ") (n 0))"
           "  (cond ((null? es) -1)"
           "        ((and (pair? (car es)) (equal? (caar es) \"" + label + "\")) n)"
           "        ((and (pair? (car es)) (pair? (cdar es)) (eq? (cadar es) 'submenu)) (loop (cdr es) (+ n 1)))"
           "        ((and (list? (car es)) (= 4 (length (car es)))"
           "              (let ((en (cadddr (car es)))) (or (not (procedure? en)) (en))))"
           "         (loop (cdr es) (+ n 1)))"
           "        (else (loop (cdr es) n))))";
}

int AskIndex(EditsDriver& driver, const std::string& expression)
{
    return std::atoi(driver.Ask(expression).value_or("-1").c_str());
}

// Effects › Plug-ins › <maker> › <label> through the keyboard: F10 opens
// File, Right moves to Edit and Effects; a submenu opened with Right has
// its first entry selected.
void ChoosePlugin(ProgramSession& session, EditsDriver& driver, const std::string& window, const std::string& label,
                  const std::string& shot)
{
    const int effectsIndex = AskIndex(driver, SelectableIndexExpression("(effects-menu-entries)", "Plug-ins"));
    const int groupIndex = AskIndex(driver, SelectableIndexExpression("(plugin-menu-entries)", kPluginTestMaker));
    const int itemIndex = AskIndex(
        driver, SelectableIndexExpression("(caddr (assoc \"" + kPluginTestMaker + "\" (plugin-menu-entries)))", label));
    ASSERT_GE(effectsIndex, 0);
    ASSERT_GE(groupIndex, 0);
    ASSERT_GE(itemIndex, 0) << label;
    std::vector<std::string> keys{"F10", "Right", "Right"};
    keys.insert(keys.end(), size_t(effectsIndex + 1), "Down");
    keys.push_back("Right");
    keys.insert(keys.end(), size_t(groupIndex), "Down");
    keys.push_back("Right");
    keys.insert(keys.end(), size_t(itemIndex), "Down");
    ProgramSession::Keys(window, keys, 120, true);
    session.Screenshot(shot);
    ProgramSession::Keys(window, {"Return"});
}

// The first start probes every plug-in file; Effects › Plug-ins › Peltrane
// Tests then lists the VST3 effects, the members of the VST2 shell and the
// plain VST2 plug-ins. The VST3 gain that delays its output by 100 frames is
// applied from its dialog with Return: the document is modified, Undo names
// the plug-in, and Save writes the delayed sound (sox reads it). The dialog
// of a plug-in with an editor shows Apply and Cancel beside the editor. A
// second start finds the kept scan and probes only the plug-in that hung.
TEST(ProgramPlugins, APluginFromTheMenuIsAppliedAndSavedAndTheScanIsKept)
{
    if (!HavePluginSessionTools())
        GTEST_SKIP() << "Xvfb, xdotool, openbox, sox and md5sum are needed";
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(0, RunTool({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", "1", "sine", "440",
                          "gain", "-6"})
                     .exitCode);
    const std::string before = PluginTestMd5(tone);
    ASSERT_GT(PluginTestPeak(tone, 0, 100), 0.3);
    setenv("VST_PATH", PN_TEST_PLUGINS "/vst2", 1);
    setenv("VST3_PATH", PN_TEST_PLUGINS "/dpf/bin", 1);

    ProgramSession session(scratch.Path(), {"plugins", true});
    ASSERT_TRUE(session.Ready());
    EditsDriver driver(scratch / "driver");
    session.Start({tone, EditsDriver::Script()});
    ASSERT_TRUE(session.AcceptScriptQuestion()) << session.Log();
    const std::string window = session.WaitForWindow("^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    ASSERT_TRUE(WaitUntil([&] {
        return driver.Ask("(false-if-exception (sound-effect-tree-processed (current-effect 0)))") == "#t";
    })) << session.Log();

    // The probes end while the one that hangs goes on.
    const std::vector<std::string> expected = {
        "PNTestGain", "PNTestGainDelay", "PNTestGainUI", "PNTestMonoGain", "Stand-in Alpha", "Stand-in Beta",
        "Stand-in Gamma", "Stand-in (StandInEditor.so)", "Stand-in (StandInDelay.so)", "from VSTPluginMain"};
    std::string labels;
    const auto listsAll = [&] {
        labels = driver.Ask(GroupLabelsExpression(kPluginTestMaker)).value_or("");
        for (const std::string& label : expected)
            if (("|" + labels + "|").find("|" + label + "|") == std::string::npos)
                return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil(listsAll, std::chrono::seconds(120))) << labels << "\n" << session.Log();
    // Sorted by name; the plug-in without a maker goes under its kind.
    EXPECT_EQ(0u, labels.find("from VSTPluginMain|PNTestGain|PNTestGainDelay|")) << labels;
    EXPECT_EQ("StandInMonoToStereo", driver.Ask(GroupLabelsExpression("VST")).value_or("")) << session.Log();
    EXPECT_TRUE(WaitUntil([&] { return driver.Ask("(plugin-scan-pending)") == "1"; })) << "only the hanging probe runs on";

    // The VST3 effect: its dialog (no editor of its own), Return applies.
    ChoosePlugin(session, driver, window, "PNTestGainDelay", "1-menu");
    const std::string dialog = session.WaitForWindow("^PNTestGainDelay$");
    ASSERT_FALSE(dialog.empty()) << session.Log();
    session.Screenshot("2-dialog");
    ProgramSession::Keys(dialog, {"Return"});
    ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^PNTestGainDelay$").empty(); })) << "Return did not close it";
    std::string title;
    EXPECT_TRUE(WaitUntil([&] { return (title = ProgramSession::WindowName(window)).find('*') != std::string::npos; }))
        << title << "\n" << session.Log();
    EXPECT_EQ("Undo PNTestGainDelay", driver.Ask("(edits-test-undo-label)").value_or("no answer"));
    EXPECT_EQ(std::string::npos, session.Log().find("Couldn't load VST")) << session.Log();

    ProgramSession::Keys(window, {"ctrl+s"}, 50, true);
    EXPECT_TRUE(WaitUntil([&] { return ProgramSession::WindowName(window).find('*') == std::string::npos; }))
        << ProgramSession::WindowName(window);
    EXPECT_TRUE(WaitUntil([&] { return PluginTestMd5(tone) != before; })) << "Save wrote nothing";
    EXPECT_EQ("44100", RunTool({"soxi", "-s", tone}).out.substr(0, 5));
    EXPECT_EQ(0.0, PluginTestPeak(tone, 0, 100)) << "the first 100 frames are the plug-in's delay";
    EXPECT_GT(PluginTestPeak(tone, 100, 200), 0.3);

    // A plug-in with an editor (400 × 300, drawn blue): Apply and Cancel sit
    // beside it, right of every blue pixel. Escape cancels: nothing changes.
    ChoosePlugin(session, driver, window, "Stand-in (StandInEditor.so)", "3-menu");
    const std::string editorDialog = session.WaitForWindow("^Stand-in$");
    ASSERT_FALSE(editorDialog.empty()) << session.Log();
    const ProgramSession::Geometry g = ProgramSession::SettledGeometry(editorDialog);
    std::vector<uint8_t> shot;
    int blueRight = -1, blueBottom = -1;
    ASSERT_TRUE(WaitUntil([&] {
        shot = session.Screenshot("4-editor-dialog");
        blueRight = blueBottom = -1;
        for (int y = g.y; y < g.y + g.height; ++y)
            for (int x = g.x; x < g.x + g.width; ++x)
                if (ProgramSession::IsBlue(ProgramSession::Pixel(shot, x, y))) {
                    blueRight = std::max(blueRight, x);
                    blueBottom = std::max(blueBottom, y);
                }
        return blueRight >= 0;
    })) << "no editor drawn in " << g;
    EXPECT_GE(g.height, 300) << g;
    EXPECT_GE(g.x + g.width - 1 - blueRight, 100) << "no room for the buttons beside the editor: " << g;
    // The buttons' words: dark pixels in the column right of the editor.
    int dark = 0;
    for (int y = g.y; y < g.y + 100 && y < g.y + g.height; ++y)
        for (int x = blueRight + 1; x < g.x + g.width; ++x) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            dark += p[0] < 0x60 && p[1] < 0x60 && p[2] < 0x60;
        }
    EXPECT_GT(dark, 40) << "no button words beside the editor";
    ProgramSession::Keys(editorDialog, {"Escape"});
    ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^Stand-in$").empty(); }));
    EXPECT_EQ("Undo PNTestGainDelay", driver.Ask("(edits-test-undo-label)").value_or("no answer"));
    EXPECT_EQ(std::string::npos, ProgramSession::WindowName(window).find('*'));

    ASSERT_TRUE(driver.Ask("(edits-test-stop)")) << session.Log();
    ProgramSession::Keys(window, {"ctrl+q"}, 50, true);
    const std::optional<int> exit = session.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << session.Log();
    EXPECT_EQ(0, *exit) << session.Log();

    // The scan is kept in the per-user cache folder ...
    const std::string kept = PNTest::ReadFile(scratch / "cache/peltrane/plugin-scan.scm");
    for (const char* text : {"Stand-in Beta", "PNTestGainDelay.vst3", "StandInCrashing.so"})
        EXPECT_NE(std::string::npos, kept.find(text)) << text << "\n" << kept;

    // ... and a second start offers the plug-ins at once, probing only the
    // file whose probe never ended.
    EditsDriver again(scratch / "driver-again");
    session.Start({EditsDriver::Script()});
    ASSERT_TRUE(session.AcceptScriptQuestion()) << session.Log();
    ASSERT_FALSE(session.WaitForWindow("^Untitled").empty()) << session.Log();
    EXPECT_EQ(labels, again.Ask(GroupLabelsExpression(kPluginTestMaker)).value_or("")) << session.Log();
    EXPECT_EQ("1", again.Ask("(plugin-scan-pending)"));
    ASSERT_TRUE(again.Ask("(edits-test-stop)")) << session.Log();
}

} // namespace
