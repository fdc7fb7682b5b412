// The real program: a file given to a second start opens in the running
// instance, which says so in its log.

#include "Support/RunTool.h"
#include "Win/support/ProgramFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

using namespace PNTest;

TEST(SecondStart, AFileGivenToASecondStartOpensInTheRunningInstance)
{
    if (!HaveDisplay()) {
        GTEST_SKIP() << "needs an X display";
    }
    ProgramHome home;
    const std::string file = home / "take.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", file, "synth", "0.2", "sine", "440"}), "");
    // "--console" keeps the first instance's log on its standard error; a
    // file comes first, since a start whose first argument is an option does
    // not take part in handing arguments over.
    const std::string opened = home / "first.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", opened, "synth", "0.2", "sine", "220"}), "");
    ProgramChild first = StartProgram({PN_PELTRANE, opened, "--console"}, home.Env());
    // Running once its listener's objects exist, and launched once its flow asked the scripts.
    for (int i = 0; i < 300 && access(home.MemoryObject().c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(WaitForErrText(first, "WinDocumentInit", 60)) << first.err;
    const ProgramResult second = home.Run({file}, 30);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(WaitForErrText(first, "arguments received: [" + std::string(PN_PELTRANE) + "] [" + file + "]", 30))
        << first.err;
    EXPECT_TRUE(WaitForErrText(first, "path: " + file + " flags: 0", 30)) << first.err;
    kill(first.pid, SIGTERM);
    FinishProgram(first, 20);
}

} // namespace
