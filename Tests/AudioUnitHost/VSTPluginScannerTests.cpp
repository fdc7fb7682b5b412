/*
 * Checks the scanning of plug-ins in a child process, from both ends. The program run with
 * --load-vst prints a marker and a JSON array on one line; the parser turns captured output back
 * into records, and the scan functions start the child and hand those records to a callback on the
 * main loop. A crash, a cancelled scan or a program that cannot start still ends in a callback,
 * with an empty list. The Scans tests share the process-wide choice of probe program and must keep
 * the loop running, or no callback arrives.
 */
#include "AudioUnitHost/VSTPluginScanner.h"
#include "AudioUnitHost/VSTEffectInfoSCM.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "AudioUnitHost/support/TestPlugins.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

using namespace PNTest;

namespace {

// A program that crashed shows as exit code -1, one that ran but found nothing to load as 1.
struct Probe {
    int exitCode;
    std::string out;
};

// Runs the real program as a child, so that a plug-in that crashes while loading does not take the
// tests with it.
Probe RunProbe(const std::string& path)
{
    ToolOptions options;
    options.quiet = true;
    const ToolResult r = RunToolWith({PeltraneProgram(), "--load-vst", path}, options);
    return {r.exitCode, r.out};
}

// jq's reading of the JSON after the marker.
std::string Jq(const std::string& line, const char* marker, const std::string& filter)
{
    // The two failure texts are returned rather than thrown, so that they turn up as the actual
    // value in the caller's comparison.
    const std::size_t at = line.find(marker);
    if (at == std::string::npos)
        return "<no marker>";
    // jq ends its compact output with a newline, which is why the expected texts do too.
    const ToolResult r = RunTool({"jq", "-c", filter}, line.substr(at + std::strlen(marker)));
    return r.exitCode == 0 ? r.out : "<jq failed>";
}

// Runs the main loop until the scan's callback has run.
template <typename Record>
std::optional<std::vector<Record>> AwaitScan(TestMainLoopScope& loop, std::shared_ptr<std::optional<std::vector<Record>>> got)
{
    // If the time runs out, the result is still empty and the caller's ASSERT catches it. The
    // holder is shared with the callback, so a late callback writes to live memory even when the
    // test is over.
    loop->RunUntil([&] { return got->has_value(); }, std::chrono::seconds(60));
    return *got;
}

} // namespace

TEST(PluginProbe, ProgramPrintsOneLine)
{
    const std::string eq = InstalledVST2("/usr/lib/vst/3BandEQ-vst.so");
    const std::string lspCore = InstalledVST2("/usr/lib/vst/lsp-plugins/lsp-plugins-vst2-1.2.5.so");
    if (eq.empty() || lspCore.empty()) {
        GTEST_SKIP() << "dpf-plugins-vst and lsp-plugins-vst are not installed";
    }
    ScratchFolder scratch;
    const std::string accented = scratch / "Écho-ü.so";
    WriteFile(accented, ReadFile(StandInVST2("Shell")));
    struct Case {
        std::string name;
        std::string path;
        int exitCode;
        const char* marker; // null: no output at all
        std::string filter;
        std::string expected;
    };
    // The filters name the fields they want, so the order of keys in the output does not matter.
    // For the DPF bundle just the form of the id is checked, 32 upper-case hex digits.
    const Case cases[] = {
        {"plain VST2", eq, 0, PN::kVST2ScanMarker, "[.[] | [.vendor, .id, .name, .path]]",
         "[[\"DISTRHO\",0,\"3 Band EQ\",\"" + eq + "\"]]\n"},
        {"library without entry point", lspCore, 1, nullptr, "", ""},
        {"shell, non-ASCII path", accented, 0, PN::kVST2ScanMarker, "[.[] | [.id, .name, .path]]",
         "[[1001,\"Stand-in Alpha\",\"" + accented + "\"],[-7,\"Stand-in Beta\",\"" + accented +
             "\"],[77,\"Stand-in Gamma\",\"" + accented + "\"]]\n"},
        {"VST3 bundle", DPFBundle("PNTestGain"), 0, PN::kVST3ScanMarker, "[.[] | (.id | test(\"^[0-9A-F]{32}$\"))]",
         "[true]\n"},
        {"VST3 bundle's names", DPFBundle("PNTestGain"), 0, PN::kVST3ScanMarker, "[.[] | .name]", "[\"PNTestGain\"]\n"},
        {"VST3 module: effect classes only", TinyProbeBundle(), 0, PN::kVST3ScanMarker,
         "[.[] | [.name, .id, .vendor, .version, .categories]]",
         "[[\"Tiny Recorder\",\"504E5431000000010A0B0C0D0E0F1011\",\"Peltrane Tests\",\"1.0.0\",\"Fx\"],"
         "[\"Tiny Sidechain\",\"504E5431000000020A0B0C0D0E0F1011\",\"Peltrane Tests\",\"1.0.0\",\"Fx\"]]\n"},
        {"missing module", "/nonexistent/Missing.vst3", 1, nullptr, "", ""},
        {"crashing plug-in", StandInVST2("Crashing"), -1, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Probe probe = RunProbe(c.path);
        EXPECT_EQ(probe.exitCode, c.exitCode);
        if (!c.marker) {
            EXPECT_EQ(probe.out, "");
            continue;
        }
        // rfind from position 0 can match only at the very start, so nothing may be printed before
        // the marker. With exactly one newline as well, the output is that single line.
        EXPECT_EQ(probe.out.rfind(c.marker, 0), 0u) << probe.out;
        EXPECT_EQ(std::count(probe.out.begin(), probe.out.end(), '\n'), 1) << probe.out;
        EXPECT_EQ(Jq(probe.out, c.marker, c.filter), c.expected) << probe.out;
    }
}

TEST(PluginProbe, ParsingTheCapturedOutput)
{
    const std::string line = PN::VST2ScanLine({{"/p/a.so", "V", "A", 3}});
    struct Case {
        std::string name;
        std::string output;
        bool parsed;
        std::size_t records;
        std::string logged; // empty: nothing logged
    };
    // The part after the marker, from which the expected log line is built, as the parser quotes
    // what it could not read from there on.
    const std::string json = line.substr(std::strlen(PN::kVST2ScanMarker));
    // The quote stops at 100 bytes: longer text is cut and gets "...", while text of exactly 100
    // is logged whole. Output without a marker is refused silently. An element that lacks fields
    // is dropped without failing the rest, so the last case still parses and gives one record.
    const Case cases[] = {
        {"text before the marker", "loading...hello" + line, true, 1, ""},
        {"no marker", "nothing here", false, 0, ""},
        {"text after the line", line + std::string(200, 'z'), false, 0,
         "VST, output is not json array: " + (json + std::string(200, 'z')).substr(0, 100) + "..."},
        {"exactly 100 bytes after the marker", std::string(PN::kVST2ScanMarker) + std::string(100, 'y'), false, 0,
         "VST, output is not json array: " + std::string(100, 'y')},
        {"not an array", std::string(PN::kVST2ScanMarker) + "{\"id\":1}", false, 0,
         "VST, output is not json array: {\"id\":1}"},
        {"keys in any order, an incomplete element skipped",
         std::string(PN::kVST2ScanMarker) + "[{\"id\":-5,\"name\":\"N\",\"vendor\":\"\",\"path\":\"/x\"},{\"id\":\"7\"}]",
         true, 1, ""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        std::vector<PN::VST2EffectInfo> records;
        EXPECT_EQ(PN::ParseVST2ScanOutput(c.output, &records), c.parsed) << c.name;
        EXPECT_EQ(records.size(), c.records) << c.name;
        if (c.logged.empty()) {
            EXPECT_TRUE(log.Lines().empty()) << c.name;
        } else {
            ASSERT_EQ(log.Lines().size(), 1u) << c.name;
            const std::string logged = log.Lines()[0].second;
            // Compares the end of the logged line, whatever precedes the message. The min keeps
            // the subtraction from wrapping below zero when the line is shorter than expected; the
            // whole line is then compared and fails readably.
            EXPECT_EQ(logged.substr(logged.size() - std::min(logged.size(), c.logged.size())), c.logged) << c.name;
        }
    }
    std::vector<PN::VST3EffectInfo> vst3;
    // A round trip through the writer and the parser; the bar in the categories must survive as
    // part of one string.
    EXPECT_TRUE(PN::ParseVST3ScanOutput(PN::VST3ScanLine({{"/m.vst3", "V", "N", std::string(32, 'A'), "1", "Fx|EQ"}}),
                                        &vst3));
    ASSERT_EQ(vst3.size(), 1u);
    EXPECT_EQ(vst3[0].categories, "Fx|EQ");
}

TEST(PluginProbe, RecordsAsSchemeAssociationLists)
{
    std::string vst2, vst3;
    // The Scheme values are turned into text inside Guile mode, and just the strings are carried
    // out.
    PN::WithGuile([&] {
        vst2 = PN::WriteText(PN::ToSCM(PN::VST2EffectInfo{"/p/É.so", "V", "N", -7}));
        vst3 = PN::WriteText(PN::ToSCM(PN::VST3EffectInfo{"/m.vst3", "V", "N", std::string(32, 'A'), "1.0", "Fx|EQ"}));
    });
    // A VST2 id is written as a number and a VST3 id as a string; the order of the pairs is part
    // of the comparison.
    EXPECT_EQ(vst2, "((path . \"/p/É.so\") (vendor . \"V\") (name . \"N\") (id . -7))");
    EXPECT_EQ(vst3, "((path . \"/m.vst3\") (vendor . \"V\") (name . \"N\") (id . \"" + std::string(32, 'A') +
                        "\") (version . \"1.0\") (categories . \"Fx|EQ\"))");
}

// The probe program is a process-wide setting. Without SetUp a scan would start the running
// executable, here the test binary, so the real program is named for the test and the setting is
// put back afterwards. The loop is a member, so it exists before SetUp and outlasts TearDown.
class Scans : public testing::Test {
protected:
    void SetUp() override { PN::SetProbeProgram(PeltraneProgram()); }
    void TearDown() override { PN::SetProbeProgram("/proc/self/exe"); }
    TestMainLoopScope loop_;
};

TEST_F(Scans, RecordsReachTheCallbackOnTheMainThread)
{
    struct Case {
        std::string kind;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {"Shell", {1001, -7, 77}},
        {"Gain", {0}},
        {"Noisy", {0}},   // 1 MiB on standard error does not stall the child
        {"Crashing", {}}, // a crash gives an empty list
    };
    for (const Case& c : cases) {
        auto got = std::make_shared<std::optional<std::vector<PN::VST2EffectInfo>>>();
        bool onMain = false;
        // The callback notes which thread it runs on before storing the records, so once the
        // result is there onMain is set as well.
        const int pid = PN::ScanVST2Effects(StandInVST2(c.kind), [got, &onMain](const auto& records) {
            onMain = PN::IsMainThread();
            *got = records;
        });
        EXPECT_GT(pid, 0) << c.kind;
        const auto records = AwaitScan(loop_, got);
        ASSERT_TRUE(records.has_value()) << c.kind;
        std::vector<int> ids;
        for (const auto& r : *records)
            ids.push_back(r.id);
        EXPECT_EQ(ids, c.ids) << c.kind;
        EXPECT_TRUE(onMain) << c.kind;
    }
    // Finished scans must have been taken off the list, the crashed one included.
    EXPECT_EQ(PN::RunningScanCount(), 0u);
}

TEST_F(Scans, CancellingAHangingScanDeliversAnEmptyList)
{
    auto got = std::make_shared<std::optional<std::vector<PN::VST2EffectInfo>>>();
    const int pid = PN::ScanVST2Effects(StandInVST2("Hanging"), [got](const auto& records) { *got = records; });
    ASSERT_GT(pid, 0);
    PN::CancelScanVSTEffects(pid + 100000); // no such scan: nothing happens
    // Expected to time out: 300 ms without a result show that the scan really hangs and that
    // cancelling an unknown id did not end it.
    loop_->RunUntil([&] { return got->has_value(); }, std::chrono::milliseconds(300));
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(PN::RunningScanCount(), 1u);
    PN::CancelScanVSTEffects(pid);
    // Cancelling does not drop the callback: it still comes through the loop, with an empty list,
    // so a caller waiting for it is released.
    const auto records = AwaitScan(loop_, got);
    ASSERT_TRUE(records.has_value());
    EXPECT_TRUE(records->empty());
    EXPECT_EQ(PN::RunningScanCount(), 0u);
}

TEST_F(Scans, TwentyScansAtOnceEnd)
{
    // Counters are shared with the callbacks, so one that arrives after a timeout does not write
    // to a dead stack frame.
    auto done = std::make_shared<int>(0);
    auto records = std::make_shared<std::size_t>(0);
    for (int i = 0; i < 20; ++i) {
        const std::string kind = i % 2 ? "Shell" : "Gain";
        EXPECT_GT(PN::ScanVST2Effects(StandInVST2(kind), [done, records](const auto& got) {
            ++*done;
            *records += got.size();
        }), 0);
    }
    EXPECT_TRUE(loop_->RunUntil([&] { return *done == 20; }, std::chrono::seconds(120)));
    // The ten odd rounds scan the shell with three members, the ten even ones a plain plug-in: 30
    // + 10 = 40 records.
    EXPECT_EQ(*records, 10u * 3 + 10u * 1);
    EXPECT_EQ(PN::RunningScanCount(), 0u);
}

TEST_F(Scans, AProgramThatCannotStartGivesAnEmptyList)
{
    // TearDown puts the setting back, so this path does not leak into other tests.
    PN::SetProbeProgram("/nonexistent/program");
    auto got = std::make_shared<std::optional<std::vector<PN::VST3EffectInfo>>>();
    PN::ScanVST3Effects(DPFBundle("PNTestGain"), [got](const auto& records) { *got = records; });
    // A failed start must be reported through the callback like any other ending, or the wait here
    // would run into its 60 seconds.
    const auto records = AwaitScan(loop_, got);
    ASSERT_TRUE(records.has_value());
    EXPECT_TRUE(records->empty());
}
