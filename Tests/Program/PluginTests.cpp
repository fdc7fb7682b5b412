// Plug-ins as a user meets them in the real program: the test plug-ins the
// build makes are found through the plug-in path settings (VST_PATH,
// VST3_PATH), probed in child runs of the program, offered under
// Effects › Plug-ins › <maker>, and applied through their dialog as one edit
// that Save writes. What the probes found is kept for the next start. Among
// the stand-ins are a plug-in that crashes and one that hangs while loading:
// neither keeps the others from being offered.

#include "Program/support/ProgramSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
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
    for (const char* tool : {"Xvfb", "xdotool", "sox", "md5sum"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

std::string PluginTestMd5(const std::string& path)
{
    const std::string out = RunTool({"md5sum", path}).out;
    return out.substr(0, out.find(' '));
}

// The largest magnitude over frames [from, from + count) of the file, from
// the samples sox prints as text (a time column, then one per channel).
double PluginTestPeak(const std::string& path, long from, long count)
{
    const std::string text = RunTool({"sox", path, "-t", "dat", "-", "trim", std::to_string(from) + "s",
                                      std::to_string(count) + "s"})
                                 .out;
    double peak = -1.0;
    for (const std::string& line : PNTest::TextLines(text)) {
        if (line[0] == ';')
            continue;
        std::istringstream values(line);
        double time = 0.0, sample = 0.0;
        values >> time;
        while (values >> sample)
            peak = std::max(peak, std::fabs(sample));
    }
    return peak;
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

// The keys after F10 to Effects › Plug-ins › <maker> › <label> (a menu walk
// of ProgramSession::Menu's), counted by asking the scripts: F10 opens File,
// Right moves to Edit and Effects; a submenu opened with Right has its first
// entry selected.
std::vector<std::string> PluginMenuKeys(EditsDriver& driver, const std::string& label)
{
    const int effectsIndex = AskIndex(driver, SelectableIndexExpression("(effects-menu-entries)", "Plug-ins"));
    const int groupIndex = AskIndex(driver, SelectableIndexExpression("(plugin-menu-entries)", kPluginTestMaker));
    const int itemIndex = AskIndex(
        driver, SelectableIndexExpression("(caddr (assoc \"" + kPluginTestMaker + "\" (plugin-menu-entries)))", label));
    if (effectsIndex < 0 || groupIndex < 0 || itemIndex < 0)
        return {};
    std::vector<std::string> keys{"Right", "Right"};
    keys.insert(keys.end(), size_t(effectsIndex + 1), "Down");
    keys.push_back("Right");
    keys.insert(keys.end(), size_t(groupIndex), "Down");
    keys.push_back("Right");
    keys.insert(keys.end(), size_t(itemIndex), "Down");
    return keys;
}

// The first start probes every plug-in file; Effects › Plug-ins › Peltrane
// Tests then lists the VST3 effects, the members of the VST2 shell and the
// plain VST2 plug-ins. The VST3 gain set to half is applied from its dialog
// with Return: the document is modified, Undo names the plug-in, and Save
// writes the halved sound (sox reads it). The dialog
// of a plug-in with an editor shows Apply and Cancel beside the editor. A
// second start finds the kept scan and offers them without probing again.
TEST(ProgramPlugins, APluginFromTheMenuIsAppliedAndSavedAndTheScanIsKept)
{
    if (!HavePluginSessionTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, sox and md5sum are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(PNTest::MakeFixture(
                  {"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", "1", "sine", "440", "gain", "-6"}),
              "");
    const std::string before = PluginTestMd5(tone);
    ASSERT_GT(PluginTestPeak(tone, 0, 100), 0.3);
    setenv("VST_PATH", PN_TEST_PLUGINS "/vst2", 1);
    setenv("VST3_PATH", PN_TEST_PLUGINS "/dpf/bin", 1);

    ProgramSession session(scratch.Path(), {"plugins", true});
    ASSERT_TRUE(session.Ready());
    EditsDriver driver(scratch / "driver");
    const std::string window = session.OpenWithDriver(tone, "^tone\\.wav", &driver);
    ASSERT_FALSE(window.empty());

    // Every test plug-in is offered once its probe ends (the hanging one's
    // never does; the crashing one's gives nothing).
    const std::vector<std::string> expected = {
        "PNTestGain", "PNTestGainDelay", "PNTestGainUI", "PNTestHalfGain", "PNTestMonoGain",
        "Stand-in Alpha", "Stand-in Beta", "Stand-in Gamma", "Stand-in (StandInEditor.so)",
        "Stand-in (StandInDelay.so)", "Stand-in (StandInGain.so)", "from VSTPluginMain"};
    std::string labels;
    const auto listsAll = [&] {
        labels = driver.Ask(GroupLabelsExpression(kPluginTestMaker)).value_or("");
        for (const std::string& label : expected)
            if (("|" + labels + "|").find("|" + label + "|") == std::string::npos)
                return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil(listsAll, std::chrono::seconds(120))) << labels << "\n" << session.Log();
    // The menu keeps still once every probe but the hanging one has ended:
    // the keys below count entries.
    ASSERT_TRUE(WaitUntil([&] { return driver.Ask("(plugin-scan-pending)") == "1"; }, std::chrono::seconds(180)))
        << session.Log();
    ASSERT_TRUE(listsAll());
    // Sorted by name; the plug-in without a maker goes under its kind.
    EXPECT_EQ(0u, labels.find("from VSTPluginMain|PNTestGain|PNTestGainDelay|")) << labels;
    EXPECT_EQ("StandInMonoToStereo", driver.Ask(GroupLabelsExpression("VST")).value_or("")) << session.Log();

    // The VST3 effect that halves the sound: its dialog (no editor of its
    // own), Return applies.
    std::vector<std::string> halfGainKeys = PluginMenuKeys(driver, "PNTestHalfGain");
    ASSERT_FALSE(halfGainKeys.empty());
    halfGainKeys.push_back("Return");
    ASSERT_TRUE(session.Menu(window, halfGainKeys)) << session.Log();
    const std::string dialog = session.WaitForWindow("^PNTestHalfGain$");
    ASSERT_FALSE(dialog.empty()) << session.Log();
    ASSERT_TRUE(session.WaitUntilTakesInput(dialog, true)) << session.Log();
    ProgramSession::Keys(dialog, {"Return"}, 50, true);
    ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^PNTestHalfGain$").empty(); })) << "Return did not close it";
    std::string title;
    EXPECT_TRUE(WaitUntil([&] { return (title = ProgramSession::WindowName(window)).find('*') != std::string::npos; }))
        << title << "\n" << session.Log();
    EXPECT_EQ("Undo PNTestHalfGain", driver.Ask("(edits-test-undo-label)").value_or("no answer"));
    EXPECT_EQ(std::string::npos, session.Log().find("Couldn't load VST")) << session.Log();
    // Close asks before it discards the plug-in's edit; Escape answers
    // Cancel and the document stays.
    ProgramSession::Keys(window, {"ctrl+w"}, 50, true);
    const std::string ask = session.WaitForWindow("^Peltrane$");
    EXPECT_FALSE(ask.empty()) << "Close did not ask";
    if (!ask.empty()) {
        EXPECT_TRUE(session.WaitUntilTakesInput(ask, true)) << session.Log();
        ProgramSession::Keys(ask, {"Escape"}, 50, true);
        ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^Peltrane$").empty(); }));
    }
    ASSERT_FALSE(ProgramSession::WindowName(window).empty()) << "Cancel closed the document";

    const double peakBefore = PluginTestPeak(tone, 0, 44100);
    ProgramSession::Keys(window, {"ctrl+s"}, 50, true);
    EXPECT_TRUE(WaitUntil([&] { return ProgramSession::WindowName(window).find('*') == std::string::npos; }))
        << ProgramSession::WindowName(window);
    EXPECT_TRUE(WaitUntil([&] { return PluginTestMd5(tone) != before; })) << "Save wrote nothing";
    EXPECT_EQ("44100", RunTool({"soxi", "-s", tone}).out.substr(0, 5));
    EXPECT_NEAR(peakBefore / 2, PluginTestPeak(tone, 0, 44100), 0.001);

    // A plug-in with an editor (400 × 300, drawn blue): Apply and Cancel sit
    // beside it, right of every blue pixel. Escape cancels: nothing changes.
    // The driver's polling keeps the main loop from drawing new windows, so
    // it stops first.
    const std::vector<std::string> editorKeys = PluginMenuKeys(driver, "Stand-in (StandInEditor.so)");
    ASSERT_FALSE(editorKeys.empty());
    ASSERT_TRUE(driver.Ask("(edits-test-stop)")) << session.Log();
    ASSERT_TRUE(session.Menu(window, editorKeys)) << session.Log();
    session.Screenshot("3-menu");
    // The menus are up and hold the keyboard.
    PNTest::RunToolQuietly({"xdotool", "key", "Return"});
    const std::string editorDialog = session.WaitForWindow("^Stand-in$");
    ASSERT_FALSE(editorDialog.empty()) << session.Log();
    const ProgramSession::Geometry g = ProgramSession::SettledGeometry(editorDialog);
    // The editor's blue runs along the dialog's middle row from its left
    // edge; right of it, the buttons' words are dark pixels on the dialog's grey.
    int blueRight = -1, dark = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<uint8_t> shot = session.Screenshot("4-editor-dialog");
        const int row = g.y + g.height / 2;
        blueRight = -1;
        for (int x = g.x; x < g.x + g.width && ProgramSession::IsBlue(ProgramSession::Pixel(shot, x, row)); ++x)
            blueRight = x;
        dark = 0;
        for (int y = g.y; y < g.y + 100 && y < g.y + g.height; ++y)
            for (int x = blueRight + 1; x < g.x + g.width; ++x) {
                const uint8_t* p = ProgramSession::Pixel(shot, x, y);
                dark += p[0] < 0x60 && p[1] < 0x60 && p[2] < 0x60;
            }
        return blueRight >= g.x + 390 && dark > 40;
    })) << "editor drawn to x " << blueRight << ", " << dark << " dark pixels beside it, in " << g;
    EXPECT_GE(g.height, 300) << g;
    EXPECT_GE(g.x + g.width - 1 - blueRight, 100) << "no room for the buttons beside the editor: " << g;
    ASSERT_TRUE(session.WaitUntilTakesInput(editorDialog, true)) << session.Log();
    ProgramSession::Keys(editorDialog, {"Escape"}, 50, true);
    ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^Stand-in$").empty(); }));
    EXPECT_EQ(std::string::npos, ProgramSession::WindowName(window).find('*'));

    ProgramSession::Keys(window, {"ctrl+q"}, 50, true);
    const std::optional<int> exit = session.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << session.Log();
    EXPECT_EQ(0, *exit) << session.Log();

    // The scan is kept in the per-user cache folder ...
    const std::string kept = PNTest::ReadFile(scratch / "cache/peltrane/plugin-scan.scm");
    for (const char* text : {"Stand-in Beta", "PNTestHalfGain.vst3", "StandInCrashing.so"})
        EXPECT_NE(std::string::npos, kept.find(text)) << text << "\n" << kept;

    // ... and a second start offers the plug-ins at once, without probing
    // them again: the plug-in that talks while it loads (its words go to the
    // log) is not heard from.
    EditsDriver again(scratch / "driver-again");
    ASSERT_FALSE(session.OpenWithDriver({}, "^Untitled").empty());
    EXPECT_EQ(labels, again.Ask(GroupLabelsExpression(kPluginTestMaker)).value_or("")) << session.Log();
    EXPECT_NE(std::string::npos, PNTest::ReadFile(scratch / "program-1.log").find("StandInNoisy.so: nnnn"));
    EXPECT_EQ(std::string::npos, session.Log().find("StandInNoisy.so: nnnn"));
    ASSERT_TRUE(again.Ask("(edits-test-stop)")) << session.Log();
}

// A VST3 folder with two links back to itself (which made the search walk
// it again and again, without end) holds two bundles: the program finds
// each once, probes each once, and offers each effect once.
TEST(ProgramPlugins, TwoFolderLinksInAVST3FolderGiveOneProbePerBundle)
{
    if (!HavePluginSessionTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, sox and md5sum are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "1", tone, "synth", "1", "sine", "440"}), "");
    const std::string folder = scratch / "vst3";
    ASSERT_EQ(PNTest::MakeFixture({"mkdir", folder, scratch / "vst2"}), "");
    for (const char* bundle : {"PNTestGain.vst3", "PNTestHalfGain.vst3"})
        ASSERT_EQ(
            PNTest::MakeFixture({"ln", "-s", PN_TEST_PLUGINS "/dpf/bin/" + std::string(bundle), folder + "/" + bundle}),
            "");
    for (const char* link : {"again", "more"})
        ASSERT_EQ(PNTest::MakeFixture({"ln", "-s", folder, folder + "/" + link}), "");
    setenv("VST_PATH", (scratch / "vst2").c_str(), 1);
    setenv("VST3_PATH", folder.c_str(), 1);

    ProgramSession session(scratch.Path(), {"plugin-links", true});
    ASSERT_TRUE(session.Ready());
    EditsDriver driver(scratch / "driver");
    ASSERT_FALSE(session.OpenWithDriver(tone, "^tone\\.wav").empty());
    // The scan starts as the Plug-ins menu is first built.
    ASSERT_TRUE(driver.Ask("(begin (plugin-menu-entries) #t)")) << session.Log();
    ASSERT_TRUE(WaitUntil([&] { return driver.Ask("(plugin-scan-pending)") == "0"; }, std::chrono::seconds(180)))
        << session.Log();

    const std::string below = "(lambda (path) (string-prefix? \"" + folder + "/\" path))";
    EXPECT_EQ("2", driver.Ask("(length (filter " + below +
                              " (map audio-unit-component-vst-path (plugin-components))))")
                       .value_or("no answer"))
        << "the modules found";
    EXPECT_EQ("2", driver.Ask("(length (filter " + below + " (hash-map->list (lambda (path known) path) %plugin-scan)))")
                       .value_or("no answer"))
        << "the probes kept";
    size_t probes = 0;
    const std::string log = session.Log();
    for (size_t at = log.find("probe of " + folder); at != std::string::npos; at = log.find("probe of " + folder, at + 1))
        ++probes;
    EXPECT_GE(2u, probes) << log;
    EXPECT_EQ("PNTestGain|PNTestHalfGain", driver.Ask(GroupLabelsExpression(kPluginTestMaker)).value_or(""));
    ASSERT_TRUE(driver.Ask("(edits-test-stop)"));
    session.Kill();
}

} // namespace
