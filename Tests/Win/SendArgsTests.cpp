// The hand-over of a second start's arguments: the text form, and real
// programs handing over to each other.

#include "Support/Xvfb.h"
#include "Win/SendArgsIPC.h"
#include "Win/support/ProgramFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace PNTest;

namespace {

struct TextCase {
    const char* name;
    std::vector<std::string> sent;
    std::string text;
    std::vector<std::string> received;
};

const TextCase kTextCases[] = {
    {"empty list", {}, "", {}},
    {"plain", {"p", "a.wav"}, "p,a.wav,", {"p", "a.wav"}},
    {"commas inside and at the end", {"p", "a,b", "c,"}, "p,a,,b,c,,,", {"p", "a,b", "c,"}},
    {"a leading comma moves to the argument before", {"p", "x", ",y"}, "p,x,,,y,", {"p", "x,", "y"}},
    {"an empty argument joins the one before", {"p", "", "z"}, "p,,z,", {"p,z"}},
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class ArgumentText : public testing::TestWithParam<TextCase> {};

TEST_P(ArgumentText, EncodesAndDecodes)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(PN::EncodeArgumentText(c.sent), c.text) << c.name;
    EXPECT_EQ(PN::DecodeArgumentText(c.text), c.received) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Win, ArgumentText, testing::ValuesIn(kTextCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// A first instance running normally, its output collected when it is stopped.
class FirstInstance {
public:
    explicit FirstInstance(const ProgramHome& home)
    {
        // "--console" keeps the log on standard error, where the tests read it;
        // a sound comes first, since a start whose first argument is an option
        // takes no part in handing arguments over.
        const std::string sound = home / "first.wav";
        if (access(sound.c_str(), F_OK) != 0) {
            EXPECT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-c", "1", sound, "synth", "0.1", "sine", "440"}), "");
        }
        child_ = StartProgram({PN_PELTRANE, sound, "--console"}, home.Env());
        // Running once its listener's objects exist: the doorbell too, which
        // is made a moment after the memory. A start that meets the memory
        // alone finds no doorbell and starts on its own at once, so a test
        // that stopped this one in between would not see a hung instance.
        for (const std::string& object : {home.MemoryObject(), home.DoorbellObject()})
            for (int i = 0; i < 300 && access(object.c_str(), F_OK) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~FirstInstance() { Stop(); }
    int Pid() const { return child_.pid; }
    // Waits until the running instance has logged `text`.
    bool Logged(const std::string& text, int timeoutSeconds = 30) { return WaitForErrText(child_, text, timeoutSeconds); }
    // Quits as a user does, with the key of File › Quit in its window.
    ProgramResult Quit()
    {
        std::string window;
        for (int i = 0; i < 300 && window.empty(); ++i) {
            window = RunTool({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(child_.pid), "--name", "^first"}).out;
            if (window.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        window = window.substr(0, window.find('\n'));
        RunTool({"xdotool", "key", "--window", window, "ctrl+q"});
        result_ = FinishProgram(child_, 30);
        child_.pid = -1;
        return result_;
    }
    ProgramResult Stop()
    {
        if (child_.pid < 0)
            return result_;
        kill(child_.pid, SIGCONT);
        kill(child_.pid, SIGTERM);
        result_ = FinishProgram(child_, 20);
        child_.pid = -1;
        return result_;
    }

private:
    ProgramChild child_;
    ProgramResult result_;
};

#define NEED_DISPLAY()                                                                                             \
    if (!HaveDisplay())                                                                                            \
    GTEST_SKIP() << "needs an X display"

// A name in the test's folder, where the starts it makes work, from the root.
std::string Here(const std::string& name)
{
    char folder[4096];
    return std::string(getcwd(folder, sizeof folder) ? folder : "") + "/" + name;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SendArgs, SecondStartHandsItsListOverAndEnds)
{
    NEED_DISPLAY();
    ProgramHome home;
    FirstInstance first(home);
    const ProgramResult second = home.Run({"a,b", ",c", "d,", "/e,", "--f,"}, 30);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out.find("Sentry"), std::string::npos) << "the second start went on: " << second.out;
    // Sent while the first instance was still starting: queued, then opened;
    // relative names from this start's folder, commas and all.
    EXPECT_TRUE(first.Logged("arguments received: [" + std::string(PN_PELTRANE) + "] [" + Here("a,b") + "] [" +
                             Here(",c") + "] [" + Here("d,") + "] [/e,] [--f,]"))
        << first.Stop().err;
}

// A start on another display, or with another home folder, belongs to a
// session the running instance does not share: it starts on its own.
TEST(SendArgs, AStartOfAnotherSessionStartsOnItsOwn)
{
    NEED_DISPLAY();
    const std::string ownDisplay = std::getenv("DISPLAY");
    const pid_t otherServer = StartXvfb(); // points DISPLAY at itself
    const std::string otherDisplay = otherServer > 0 ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", ownDisplay.c_str(), 1);
    if (otherServer <= 0) {
        GTEST_SKIP() << "Xvfb is needed for a second display";
    }
    ProgramHome home;
    const std::string otherHome = home / "other-home";
    ASSERT_EQ(mkdir(otherHome.c_str(), 0700), 0) << std::strerror(errno);
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
    } sessionCases[] = {
        {"another display", {{"DISPLAY", otherDisplay}}},
        {"another home folder", {{"HOME", otherHome}}},
    };
    FirstInstance first(home);
    ASSERT_TRUE(first.Logged("WinDocumentInit", 60));
    for (const auto& c : sessionCases) {
        SCOPED_TRACE(c.name);
        const std::string sound = std::string("elsewhere-") + (c.env[0].first == "HOME" ? "home" : "display") + ".wav";
        ProgramChild second = StartProgram({PN_PELTRANE, sound, "--console"}, home.Env(c.env));
        EXPECT_TRUE(WaitForErrText(second, "WinDocumentInit", 60)) << second.err;
        FinishProgram(second, 0);
    }
    const ProgramResult firstOut = first.Stop();
    EXPECT_EQ(firstOut.err.find("elsewhere-"), std::string::npos) << firstOut.err;
    StopXvfb(otherServer);
    EXPECT_EQ(PN::SendArgsSessionKey(":7", "/nonexistent/h"), PN::SendArgsSessionKey(":7.0", "/nonexistent/h"));
    EXPECT_NE(PN::SendArgsSessionKey(":7", "/nonexistent/h"), PN::SendArgsSessionKey(":8", "/nonexistent/h"));
}

TEST(SendArgs, TextOf4095BytesIsSentAnd4096IsRefused)
{
    NEED_DISPLAY();
    ProgramHome home;
    FirstInstance first(home);
    const size_t fits = 4095 - 2 - std::string(PN_PELTRANE).size();
    // Names from the root, which are handed over as they are.
    const ProgramResult sent = home.Run({"/" + std::string(fits - 1, 'x')}, 30);
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    // Too long: logged, and the start goes on as a first instance of its own.
    ProgramChild tooLong = StartProgram({PN_PELTRANE, "/" + std::string(fits, 'x')}, home.Env());
    EXPECT_TRUE(WaitForErrText(tooLong, "Application starting", 60)) << tooLong.err;
    const ProgramResult refused = FinishProgram(tooLong, 0);
    EXPECT_NE(refused.err.find("SendArgsIPC::SendArgs: str too long"), std::string::npos) << refused.err;
    EXPECT_TRUE(first.Logged("[/" + std::string(fits - 1, 'x') + "]"));
}

TEST(SendArgs, HungInstanceLetsTheSecondStartNormallyAfterAboutFourSeconds)
{
    NEED_DISPLAY();
    ProgramHome home;
    FirstInstance first(home);
    kill(first.Pid(), SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    ProgramChild second = StartProgram({PN_PELTRANE, "late.wav"}, home.Env());
    EXPECT_TRUE(WaitForErrText(second, "Application starting", 60));
    const double waited = SecondsSince(start);
    const ProgramResult r = FinishProgram(second, 0);
    EXPECT_NE(r.out.find("Sentry initialized"), std::string::npos) << r.out << r.err;
    EXPECT_GE(waited, 3.5);
    // The withdrawn text is not taken by the first instance once it runs again.
    const ProgramResult firstOut = first.Stop();
    EXPECT_EQ(firstOut.err.find("late.wav]"), std::string::npos) << firstOut.err;
}

TEST(SendArgs, AfterTheFirstInstanceIsKilledTheNextStartIsFirstAtOnce)
{
    NEED_DISPLAY();
    ProgramHome home;
    {
        FirstInstance first(home);
        kill(first.Pid(), SIGKILL);
        first.Stop();
    }
    FirstInstance next(home); // the dead one's objects are still there: wait for the start itself
    ASSERT_TRUE(next.Logged("WinDocumentInit", 60));
    const ProgramResult r = home.Run({"handed.wav"}, 30);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(next.Logged("[" + Here("handed.wav") + "]"));
    // It did not take the dead instance's objects for a live listener.
    EXPECT_EQ(next.Stop().err.find("did not take the arguments"), std::string::npos);
}

// A quit takes the hand-over objects' names away; the next start makes its
// own. (Left behind, each display and home folder kept a pair for good.)
TEST(SendArgs, AFirstInstanceThatQuitsLeavesNoObjectsBehind)
{
    NEED_DISPLAY();
    if (!HaveTool("xdotool")) {
        GTEST_SKIP() << "xdotool is needed";
    }
    ProgramHome home;
    const std::string doorbell = home.DoorbellObject();
    {
        FirstInstance first(home);
        ASSERT_EQ(access(home.MemoryObject().c_str(), F_OK), 0);
        // The doorbell is made a moment after the memory the start waits for.
        for (int i = 0; i < 300 && access(doorbell.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(access(doorbell.c_str(), F_OK), 0);
        const ProgramResult quit = first.Quit();
        ASSERT_EQ(quit.exitCode, 0) << quit.err;
    }
    EXPECT_NE(access(home.MemoryObject().c_str(), F_OK), 0);
    EXPECT_NE(access(doorbell.c_str(), F_OK), 0);
    FirstInstance next(home);
    ASSERT_TRUE(next.Logged("WinDocumentInit", 60));
    EXPECT_TRUE(home.Run({"handed.wav"}, 30).exitCode == 0);
    EXPECT_TRUE(next.Logged("[" + Here("handed.wav") + "]"));
}

// A start that found the running instance deaf listens on the same doorbell
// as that instance: its quit must not hang when the other takes its ring.
TEST(SendArgs, AStartListeningBesideAnotherQuitsAtOnce)
{
    NEED_DISPLAY();
    if (!HaveTool("xdotool")) {
        GTEST_SKIP() << "xdotool is needed";
    }
    ProgramHome home;
    FirstInstance first(home);
    ASSERT_TRUE(first.Logged("WinDocumentInit", 60));
    kill(first.Pid(), SIGSTOP);
    FirstInstance second(home);
    ASSERT_TRUE(second.Logged("starting normally", 60));
    kill(first.Pid(), SIGCONT);
    ASSERT_TRUE(second.Logged("WinDocumentInit", 60));
    const ProgramResult quit = second.Quit();
    EXPECT_EQ(quit.exitCode, 0) << "signal " << quit.signal << "\n" << quit.err;
}

TEST(SendArgs, SenderDyingWithTheLockBlocksNobody)
{
    NEED_DISPLAY();
    ProgramHome home;
    FirstInstance first(home);
    // A process that takes the block's lock and dies holding it.
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(home.MemoryObject().c_str(), O_RDWR);
        if (fd < 0)
            _exit(2);
        void* view = mmap(nullptr, 4096 + sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED)
            _exit(3);
        auto* lock = reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(view) + 4096);
        _exit(pthread_mutex_lock(lock) == 0 ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const ProgramResult r = home.Run({"after-death.wav"}, 30);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(first.Logged("[" + Here("after-death.wav") + "]"));
}

// The doorbell is made a moment after the memory: a start that comes between
// the two waits for it, as for the memory, and hands its names over.
TEST(SendArgs, AStartBeforeTheDoorbellIsMadeWaitsForItAndHandsOver)
{
    NEED_DISPLAY();
    ProgramHome home;
    FirstInstance first(home);
    ASSERT_TRUE(first.Logged("WinDocumentInit", 60));
    const std::string doorbell = home.DoorbellObject();
    const std::string away = doorbell + ".away";
    ASSERT_EQ(rename(doorbell.c_str(), away.c_str()), 0);
    ProgramChild second = StartProgram({PN_PELTRANE, "handed.wav"}, home.Env());
    // Back while the second start looks for it (it looks for up to a second).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(rename(away.c_str(), doorbell.c_str()), 0);
    const ProgramResult handed = FinishProgram(second, 30);
    EXPECT_EQ(handed.exitCode, 0) << handed.err;
    EXPECT_EQ(handed.err.find("starting normally"), std::string::npos) << handed.err;
    EXPECT_TRUE(first.Logged("[" + Here("handed.wav") + "]")) << handed.err;
}

TEST(SendArgs, ObjectsOpenToOthersAreRefused)
{
    NEED_DISPLAY();
    ProgramHome home;
    FirstInstance first(home);
    ASSERT_EQ(chmod(home.MemoryObject().c_str(), 0666), 0);
    ProgramChild second = StartProgram({PN_PELTRANE, "x.wav"}, home.Env());
    EXPECT_TRUE(WaitForErrText(second, "is not private to this user", 60)) << second.err;
    FinishProgram(second, 0);
    EXPECT_EQ(first.Stop().err.find("x.wav]"), std::string::npos);
}

} // namespace
