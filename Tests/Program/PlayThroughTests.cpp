// Input monitoring in the real program: a recording made with play-through on
// plays its input at the output; with it off the output stays silent. The
// program records from a JACK dummy server of the test's own, whose input a
// sine client feeds; jack_rec takes down what the program plays, sox measures it.

#include "AudioHardware/support/AudioTestEnv.h"
#include "Program/support/ProgramSession.h"
#include "Support/Pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>

namespace {

using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::RunToolQuietly;
using PNTest::WaitUntil;

// The RMS amplitude sox reports for a file, or -1.
double MonitorRms(const std::string& path)
{
    const PNTest::ToolResult stat = PNTest::RunToolWith({"sox", path, "-n", "stat"}, [] {
        PNTest::ToolOptions options;
        options.errorsToOutput = true;
        return options;
    }());
    std::vector<std::string> found;
    const PNTest::Pattern line(R"(RMS\s+amplitude:\s+([0-9.eE+-]+))");
    return line.Search(stat.out, &found) ? std::stod(found[1]) : -1;
}

// The ports of the clients other than the system's and the sine's, by kind
// ("in_" or "out_").
std::vector<std::string> ProgramPorts(const PNTest::JackDummyServer& jack, const std::string& kind)
{
    std::vector<std::string> ports;
    for (const std::string& port : jack.Ports())
        if (port.rfind("system:", 0) != 0 && port.rfind("simple:", 0) != 0 && port.find(":" + kind) != std::string::npos)
            ports.push_back(port);
    return ports;
}

TEST(ProgramPlayThrough, ARecordingPlaysItsInputOnlyWithPlayThroughOn)
{
    for (const char* tool : {"Xvfb", "xdotool", "ffmpeg", "sox", "jackd", "jack_simple_client", "jack_rec", "jack_lsp"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    struct Case {
        const char* name;
        bool playThrough;
    } const cases[] = {{"play-through on", true}, {"play-through off", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PNTest::ScratchFolder scratch;
        PNTest::KeepScratchOnFailure keep(scratch);
        const std::string tone = scratch / "short.wav";
        ASSERT_EQ(
            PNTest::MakeFixture({"sox", "-n", "-r", "48000", "-b", "16", "-c", "2", tone, "synth", "1", "sine", "440"}),
            "");
        PNTest::JackDummyServer jack;
        ASSERT_TRUE(jack.Running());
        ProgramSession session(scratch.Path());
        ASSERT_TRUE(session.HasDisplay());
        // The preferences link a user would follow; the program asks first.
        std::vector<std::string> arguments{tone};
        if (c.playThrough)
            arguments.push_back("com.peltrane.prefs://set?should-play-through=true");
        session.Start(arguments);
        if (c.playThrough) {
            const std::string question = session.WaitForWindow("^Change Preferences");
            ASSERT_FALSE(question.empty()) << session.Log();
            session.Screenshot("change-preferences");
            // The first button, "Change", has the focus.
            ProgramSession::Keys(question, {"Return"});
            ASSERT_TRUE(WaitUntil([&] { return session.Log().find("Clicked \"Change\"") != std::string::npos; }))
                << session.Log();
        }
        const std::string window = session.WaitForWindow("^short\\.wav");
        ASSERT_FALSE(window.empty()) << session.Log();

        // A sine at the program's input once it records (Transport › Record).
        const pid_t sine = PNTest::StartTool({"jack_simple_client", "simple", jack.Name()});
        // A key pressed while the first start is still busy (a plug-in scan
        // beside other programs on a loaded machine) may come before the
        // window takes keys; pressed again, Record is disabled once it runs.
        ASSERT_TRUE(WaitUntil([&] {
            ProgramSession::Keys(window, {"ctrl+r"});
            return WaitUntil([&] { return !ProgramPorts(jack, "in_").empty(); }, std::chrono::seconds(5));
        })) << "the recording did not start\n" << session.Log();
        // The stream may be opened again once monitoring asks for its
        // buffer size, under new port names: the sine is connected to the
        // ports that stay for a second.
        std::vector<std::string> inputs, outputs;
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<std::string> ports = jack.Ports();
            return std::find(ports.begin(), ports.end(), "simple:output1") != ports.end();
        })) << "the sine client did not start";
        ASSERT_TRUE(WaitUntil([&] { return jack.ConnectToSettledInputs("simple:output1", &inputs); }))
            << "the sine could not be connected\n" << session.Log();
        // Monitoring plays through an output of its own; without it the
        // program may have no output at all.
        WaitUntil([&] { return !(outputs = ProgramPorts(jack, "out_")).empty(); },
                  std::chrono::seconds(c.playThrough ? 60 : 5));
        session.Screenshot("recording");

        // What the program plays meanwhile.
        const std::string heard = scratch / "heard.wav";
        if (!outputs.empty()) {
            EXPECT_EQ(0, RunTool({"jack_rec", "-f", heard, "-d", "2", outputs.front()}).exitCode);
        }
        kill(sine, SIGTERM);
        waitpid(sine, nullptr, 0);
        const std::string log = session.Log();
        session.Kill();

        if (c.playThrough) {
            ASSERT_FALSE(outputs.empty()) << "the program plays nothing\n" << log;
            EXPECT_GT(MonitorRms(heard), 0.05) << "the input is heard\n" << log;
            EXPECT_EQ(std::string::npos, log.find("no player is available for monitoring")) << log;
        } else if (!outputs.empty()) {
            EXPECT_LT(MonitorRms(heard), 0.001) << "nothing is heard\n" << log;
            EXPECT_GE(MonitorRms(heard), 0) << "jack_rec wrote a file";
        }
    }
}

} // namespace
