// The per-channel statistics beside "sox in.wav -n stats", and the edges sox
// does not cover.

#include "Effects/SoundAnalysis.h"
#include "Effects/SoundAnalysisJson.h"
#include "Effects/support/EffectsTesting.h"
#include "MetaData/ImportedFormat.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <map>
#include <sstream>
#include <string>

namespace {

using PN::Testing::SamplesNode;

// Checks the figures of AnalyzeSound against three references: sox's table for a generated file,
// hand-worked values for constant signals, and jq reading the JSON form. SoxStats runs sox as a
// child process and parses what it printed into one map per channel, while AnalysisDb turns linear
// amplitudes into decibels to match, 0.5 giving -6.02. Other tests stop a run through its progress
// callback and look at what the caller is left with.
double AnalysisDb(double amplitude) { return 20 * std::log10(amplitude); }

// sox's stats, one map per channel column: "Pk lev dB" -> value.
// sox prints its stats on the standard error, which is sent to a file here.
std::vector<std::map<std::string, double>> SoxStats(const std::string& path, int channels,
                                                    const std::string& errorFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncation matters because the whole file is parsed below, so text from an earlier run would
    // be mixed in.
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{"sox", path, "-n", "stats"};
    // The pointers borrow the strings' own buffers, so args must stay alive and unchanged until
    // the spawn call returns.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Stays -1 if the spawn fails, so the check for 0 below also catches a sox that never started.
    int status = -1;
    if (posix_spawnp(&pid, "sox", &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(status, 0) << "sox stats failed";
    std::vector<std::map<std::string, double>> stats(static_cast<size_t>(channels));
    std::istringstream lines(PNTest::ReadFile(errorFile));
    std::string line;
    while (std::getline(lines, line)) {
        // The name is the text before the numbers; the first number is "Overall".
        std::istringstream words(line);
        std::string word, name;
        std::vector<double> values;
        while (words >> word) {
            try {
                size_t used = 0;
                // stod accepts a number at the front of a word, so the length it used decides:
                // "16/16" parses as 16 with 2 of 5 characters used and counts as text. A word with
                // no number throws and is treated as text too.
                const double v = std::stod(word, &used);
                if (used == word.size()) {
                    values.push_back(v);
                    continue;
                }
            } catch (const std::exception&) {
            }
            if (values.empty())
                name += (name.empty() ? "" : " ") + word;
        }
        // Two channels need three numbers, and skipping "Overall" is why storing adds 1. Rows with
        // another count of numbers are left out.
        if (values.size() == size_t(channels) + 1)
            for (int c = 0; c < channels; ++c)
                stats[size_t(c)][name] = values[size_t(c) + 1];
    }
    return stats;
}

TEST(SoundAnalysis, MatchesSoxStats)
{
    if (!PN::Testing::HaveSox()) {
        GTEST_SKIP() << "sox is missing";
    }
    PNTest::ScratchFolder scratch;
    const std::string path = scratch / "in.wav";
    // The two synth types go to one channel each, so swapped channels would show. The shift of
    // 0.01 gives the DC offset a value well above the tolerance used for it.
    PN::Testing::Sox({"-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "3", "sine", "200-2000", "pinknoise",
                      "tremolo", "2", "80", "gain", "-4", "dcshift", "0.01"});
    auto node = boost::make_shared<SamplesNode>(48000, PN::Testing::SoxRead(path, 2));
    const std::vector<PN::ChannelAnalysis> analysis = PN::AnalyzeSound(node, {}, false);
    const auto stats = SoxStats(path, 2, scratch / "stats.txt");
    ASSERT_EQ(analysis.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const PN::ChannelAnalysis& a = analysis[size_t(c)];
        const auto& s = stats[size_t(c)];
        ASSERT_TRUE(s.count("RMS lev dB")) << "sox stats not understood";
        // The peak is the larger excursion on either side of zero, so min is negated before the
        // two are compared.
        EXPECT_NEAR(AnalysisDb(std::max(-a.min, a.max)), s.at("Pk lev dB"), 0.01) << "channel " << c;
        EXPECT_NEAR(AnalysisDb(a.rms), s.at("RMS lev dB"), 0.01) << "channel " << c;
        EXPECT_NEAR(a.dcOffset, s.at("DC offset"), 0.0001) << "channel " << c;
        EXPECT_NEAR(a.min, s.at("Min level"), 1e-4) << "channel " << c;
        EXPECT_NEAR(a.max, s.at("Max level"), 1e-4) << "channel " << c;
        // sox's "RMS Pk" and "RMS Tr" come from windows that hop; ours slide
        // by one frame, so they are not the same figures.
    }
}

TEST(SoundAnalysis, Edges)
{
    // For a constant signal the RMS, overall and in each window, is the magnitude of the level.
    // The extremes start from zero: constant 0.5 has min 0, and constant -0.25 has max 0. The
    // third case has 100 frames where 5 ms at 48 kHz is 240.
    struct Case {
        const char* name;
        std::vector<float> samples;
        float min, max, dc, rms;
    } cases[] = {
        {"constant 0.5", std::vector<float>(48000, 0.5f), 0, 0.5f, 0.5f, 0.5f},
        {"constant -0.25", std::vector<float>(48000, -0.25f), -0.25f, 0, -0.25f, 0.25f},
        {"shorter than 5 ms", std::vector<float>(100, 0.5f), 0, 0.5f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        auto node = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{c.samples});
        const auto analysis = PN::AnalyzeSound(node, {}, false);
        ASSERT_EQ(analysis.size(), 1u) << c.name;
        const PN::ChannelAnalysis& a = analysis[0];
        EXPECT_EQ(a.min, c.min) << c.name;
        EXPECT_EQ(a.max, c.max) << c.name;
        EXPECT_NEAR(a.dcOffset, c.dc, 1e-6) << c.name;
        EXPECT_NEAR(a.rms, c.rms, 1e-6) << c.name;
        // Every frame ties for the peak, and the first one must win.
        EXPECT_EQ(a.peakPosition, 0) << c.name;
        for (size_t j = 0; j < a.minWindowRMS.size(); ++j) {
            EXPECT_NEAR(a.minWindowRMS[j], c.rms, 1e-5) << c.name << ", window " << j;
            EXPECT_NEAR(a.maxWindowRMS[j], c.rms, 1e-5) << c.name << ", window " << j;
        }
    }
}

TEST(SoundAnalysis, FullScaleSamplesForTheSourceDepth)
{
    // At 16 bits the largest positive value is 32767/32768, about 0.999969. That sample and -1.0
    // count as full scale; 0.99996 falls just below and does not, so the count is 2.
    auto node = boost::make_shared<SamplesNode>(
        48000, std::vector<std::vector<float>>{{32767.0f / 32768, -1.0f, 0.99996f, 0.5f}});
    node->SetImportedFormat(PN::ImportedFormat(16));
    EXPECT_EQ(PN::AnalyzeSound(node, {}, true)[0].fullScaleCount, 2);
}

TEST(SoundAnalysis, ProgressCanStopIt)
{
    auto node = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{std::vector<float>(48000 * 60, 0.1f)});
    EXPECT_THROW(PN::AnalyzeSound(node, [](double) { return false; }, false), PN::Interrupted);
}

TEST(SoundAnalysis, ABackgroundRunReplacesTheResultOnlyWhenItEnds)
{
    auto node = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{std::vector<float>(48000 * 60, 0.1f)});
    // Three entries for a node with one channel: the size alone tells an untouched result from a
    // replaced one.
    PN::SoundAnalysisResult result(3);
    EXPECT_THROW(PN::RunSoundAnalysis(node, result, [](double) { return false; }, false), PN::Interrupted);
    EXPECT_EQ(result.size(), 3u);
    PN::RunSoundAnalysis(node, result, {}, true);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_FLOAT_EQ(result[0].max, 0.1f);
}

// jq reads the JSON form; each case is a jq filter and what it prints.
TEST(SoundAnalysis, JsonFormReadByJq)
{
    auto node = boost::make_shared<SamplesNode>(
        48000, std::vector<std::vector<float>>{std::vector<float>(48000, 0.5f), std::vector<float>(48000, 0.0f)});
    std::vector<PN::ChannelAnalysis> analysis = PN::AnalyzeSound(node, {}, false);
    // JSON has no NaN. The filters below expect 0 in its place, at index 4 of the channel's array.
    analysis[1].dcOffset = NAN;
    const std::string json = PN::AnalysisToJson(analysis);
    // Multiplying by 1000 before rounding compares three decimals: 0.5 is -6.0206 dB, so -6021.
    // The silent second channel would have levels of -infinity, which JSON cannot hold either, and
    // -9999 stands in for them.
    struct Case {
        const char* filter;
        const char* printed;
    } cases[] = {
        {"[.[] | length]", "[11,11]"},
        {"[.[0][0,1,4,9,10]]", "[0,0.5,0.5,0,0]"},
        {".[0][2] * 1000 | round", "-6021"},
        {".[0][6] * 1000 | round", "-6021"},
        {"[.[0][7,8] | length]", "[10,10]"},
        {"[.[1][2,3,5,6], .[1][4]]", "[-9999,-9999,-4999.5,-9999,0]"},
        {"[.[1][7][], .[1][8][]] | unique", "[-9999]"},
        {"[]", "[]"},
    };
    for (const Case& c : cases) {
        const PNTest::ToolResult r = PNTest::RunTool({"jq", "-c", c.filter}, json);
        EXPECT_EQ(r.exitCode, 0) << c.filter << "\n" << json;
        EXPECT_EQ(r.out, std::string(c.printed) + "\n") << c.filter;
    }
    EXPECT_EQ(PNTest::RunTool({"jq", "-c", "."}, PN::AnalysisToJson({})).out, "[]\n");
}

} // namespace
