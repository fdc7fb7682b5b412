// The remote control as a user meets it, in the real program under an X
// server of the test's own with empty per-user folders: the Transport
// menu's Remote Control entry starts the server and shows its address, a
// phone (headless Chromium) loads the page from the build folder, is let in
// through the program's question, plays and pauses the document (on a JACK
// server), and stopping from the entry ends the page's waiting request. A
// question nobody answers closes when its request has been refused. A
// device allowed for good is known by the token it was given, not by its
// id, and Preferences forgets it; one host's slow connections leave the page
// answering. A dialog opened by a posted call leaves the canvas drawing. And
// the scripts' web requests give up on a server that never answers.

#include "AudioHardware/support/AudioTestEnv.h"
#include "Program/support/ProgramSession.h"
#include "Support/LoopbackServer.h"
#include "Support/Pattern.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using PNTest::RunTool;
using PNTest::RunToolQuietly;

constexpr int kRemoteScreenWidth = PNTest::ProgramSession::kScreenWidth;
constexpr int kRemoteScreenHeight = PNTest::ProgramSession::kScreenHeight;

// The program with its own X server, per-user folders and log, and the edits
// test's driver (program/edits_driver.scm) beside it.
class ProgramUnderTest : public PNTest::ProgramSession {
public:
    explicit ProgramUnderTest(PNTest::ScratchFolder& scratch)
        : ProgramSession(scratch.Path(), {"remote"}), scratch_(scratch), driver_(scratch / "driver")
    {
    }
    ~ProgramUnderTest()
    {
        // Kept on failure, or when asked, for a person to look at the screenshots.
        if (testing::Test::HasFailure() || getenv("PN_KEEP_TEST_FOLDERS")) {
            scratch_.Keep();
            std::cout << "Kept: " << scratch_.Path() << std::endl;
        }
    }

    static void Keys(const std::string& window, const std::vector<std::string>& keys)
    {
        ProgramSession::Keys(window, keys, 80);
    }

    // Transport › Remote Control...: the menu's last entry. F10 opens the
    // first menu; Transport is the fourth; Up from no selection picks the
    // last entry.
    void ChooseRemoteControl(const std::string& window) const
    {
        EXPECT_TRUE(Menu(window, {"Right", "Right", "Right", "Up", "Return"})) << Log();
    }

    // The port of the address the Remote Control dialog shows (its text is
    // in the log), once it has been shown `times` times.
    std::optional<int> ShownPort(size_t times) const
    {
        // The log gives each line of the text a prefix of its own.
        const PNTest::Pattern address(R"(http://[^:\s/]+:(\d+))");
        std::optional<int> port;
        PNTest::WaitUntil([&] {
            const std::string log = Log();
            size_t seen = 0;
            for (size_t at = log.find("Remote control is on."); at != std::string::npos;
                 at = log.find("Remote control is on.", at + 1)) {
                std::vector<std::string> m;
                if (!address.Search(log.substr(at, 600), &m))
                    break;
                ++seen;
                port = std::stoi(m[1]);
            }
            return seen >= times;
        });
        return port;
    }

    // A two-second tone open in its window (placed at the screen's corner when
    // asked) and the remote control turned on from its menu: the server's port,
    // or none with the reason as a failure. `window` is the tone's window.
    std::optional<int> OpenToneAndTurnOn(std::string& window, bool placed = false)
    {
        const std::string tone = scratch_ / "short.wav";
        if (const std::string failed = PNTest::MakeFixture(
                {"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", tone, "synth", "2", "sine", "440"});
            !failed.empty()) {
            ADD_FAILURE() << "sox made no tone: " << failed;
            return std::nullopt;
        }
        window = OpenWithDriver(tone, "^short\\.wav");
        if (window.empty()) {
            ADD_FAILURE() << "the tone's window did not show\n" << Log();
            return std::nullopt;
        }
        if (placed) {
            RunToolQuietly({"xdotool", "windowsize", "--sync", window, "1000", "600"});
            RunToolQuietly({"xdotool", "windowmove", "--sync", window, "0", "0"});
        }
        return TurnOn(window);
    }

    // Turns the server on from the menu entry and closes the dialog that
    // shows its address, kept as a screenshot when `screenshot` names one.
    // The port, or nullopt (and a failure saying which step) when the dialog
    // did not show, showed no address or did not close.
    std::optional<int> TurnOn(const std::string& window, const std::string& screenshot = {})
    {
        ChooseRemoteControl(window);
        const std::string shown = WaitForWindow("^Remote Control$");
        if (shown.empty()) {
            ADD_FAILURE() << "the Remote Control dialog did not show";
            return std::nullopt;
        }
        const std::optional<int> port = ShownPort(1);
        if (!port) {
            ADD_FAILURE() << "the Remote Control dialog showed no address";
            return std::nullopt;
        }
        if (!screenshot.empty())
            Screenshot(screenshot);
        Keys(shown, {"Return"});
        if (!PNTest::WaitUntil([&] { return FindWindow("^Remote Control$").empty(); })) {
            ADD_FAILURE() << "the Remote Control dialog did not close";
            return std::nullopt;
        }
        return port;
    }

    // The program answers ordinary requests: its driver script evaluates
    // one expression (the main thread runs it) within the limit.
    bool Answers(const std::string& expression, std::chrono::seconds limit = 20s)
    {
        driver_.Send(expression);
        return driver_.Answer(limit).has_value();
    }
    // The last answer as it stands now (empty when none came).
    std::string Answer() const { return driver_.Answer(0s).value_or(""); }

private:
    PNTest::ScratchFolder& scratch_;
    PNTest::EditsDriver driver_;
};

bool HaveRemoteTools()
{
    for (const char* tool : {"Xvfb", "xdotool", "ffmpeg", "sox", "curl", "chromium", "jackd"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

// curl's answer to a form POST to the server: the status and the body.
std::pair<int, std::string> PostForm(int port, const std::string& path, const std::string& form,
                                     const std::string& source = "127.0.0.1", int seconds = 10)
{
    const std::string out = RunTool({"curl", "-s", "--max-time", std::to_string(seconds), "--interface", source, "-o",
                                     "-", "-w", "\n%{http_code}", "--data", form,
                                     "http://127.0.0.1:" + std::to_string(port) + path})
                                .out;
    const auto newline = out.rfind('\n');
    if (newline == std::string::npos)
        return {0, out};
    return {std::atoi(out.c_str() + newline + 1), out.substr(0, newline)};
}

// The token the server handed over, as curl's cookie jar keeps it, and
// whether it is kept beyond the session (an expiry time other than 0).
struct JarCookie {
    std::string value;
    bool lasting = false;
};
std::optional<JarCookie> CookieIn(const std::string& jar, int port)
{
    const std::string name = "pn_remote_" + std::to_string(port);
    for (const std::string& line : PNTest::TextLines(PNTest::ReadFile(jar))) {
        // domain, subdomains, path, secure, expiry, name, value; HttpOnly ones start "#HttpOnly_".
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');)
            fields.push_back(field);
        if (fields.size() == 7 && fields[5] == name)
            return JarCookie{fields[6], fields[4] != "0"};
    }
    return std::nullopt;
}

// sha256sum's digest of the text.
std::string Sha256(PNTest::ScratchFolder& scratch, const std::string& text)
{
    const std::string file = scratch / "digest-input";
    PNTest::WriteFile(file, text);
    const std::string out = RunTool({"sha256sum", file}).out;
    return out.substr(0, out.find(' '));
}

// How often the log shows the question to allow a device.
size_t QuestionsAsked(const std::string& log)
{
    size_t count = 0;
    for (size_t at = log.find("asks to control Peltrane"); at != std::string::npos;
         at = log.find("asks to control Peltrane", at + 1))
        ++count;
    return count;
}

TEST(RemoteControl, TheMenuEntryServesThePageThatPlaysAndStops)
{
    if (!HaveRemoteTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, curl, chromium and jackd are needed";
    }
    PNTest::ScratchFolder scratch;
    const std::string tone = scratch / "long.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "48000", "-b", "16", "-c", "2", tone, "synth", "60", "sine",
                                   "440", "gain", "-12"}),
              "");
    PNTest::JackDummyServer jack;
    ASSERT_TRUE(jack.Running());
    ProgramUnderTest program(scratch);
    ASSERT_TRUE(program.HasDisplay());
    program.Start({tone});
    const std::string window = program.WaitForWindow("^long\\.wav");
    ASSERT_FALSE(window.empty()) << program.Log();

    // The entry starts the server and says where a phone goes.
    const std::optional<int> port = program.TurnOn(window, "1-remote-control-on");
    ASSERT_TRUE(port) << program.Log();

    // The page comes from the build folder.
    const std::string served =
        RunTool({"curl", "-s", "--max-time", "10", "http://127.0.0.1:" + std::to_string(*port) + "/remote.js"}).out;
    EXPECT_EQ(served, PNTest::ReadFile(PN_BINARY_DIR "/www/remote.js"));
    EXPECT_FALSE(served.empty());

    // The phone: its request is a question on the screen, which the user allows.
    // What the browser saw stays with the program's screenshots.
    const std::string pageDir = scratch / "page";
    ASSERT_EQ(PNTest::MakeFixture({"mkdir", "-p", pageDir}), "");
    const auto pageOut = [&](const std::string& name) { return pageDir + "/" + name; };
    const pid_t browser = PNTest::StartTool(
        // Debian's interpreter, which has the websocket package.
        {"/usr/bin/python3", PN_SOURCE_DIR "/Tests/Scripts/windows/program/remote_page.py", std::to_string(*port),
         pageDir},
        PNTest::OutputTo(pageOut("report.txt")));
    ASSERT_GT(browser, 0);
    const auto reached = [&](const std::string& step, std::chrono::seconds limit = 90s) {
        return PNTest::WaitUntil(
            [&] { return PNTest::ReadFile(pageOut("progress.txt")).find(step + "\n") != std::string::npos; },
            limit);
    };
    const std::string question = program.WaitForWindow("^Allow Remote Control\\?$", 120s);
    ASSERT_FALSE(question.empty()) << program.Log() << PNTest::ReadFile(pageOut("report.txt"));
    program.Screenshot("2-question");
    EXPECT_NE(program.Log().find("calls itself \"Browser\""), std::string::npos) << "the name reads as a claim";
    ProgramUnderTest::Keys(question, {"Return"});
    EXPECT_TRUE(reached("ready")) << PNTest::ReadFile(pageOut("report.txt")) << program.Log();

    // Play and pause from the page: the program's player starts and stops.
    EXPECT_TRUE(reached("playing")) << PNTest::ReadFile(pageOut("report.txt")) << program.Log();
    EXPECT_TRUE(reached("paused")) << PNTest::ReadFile(pageOut("report.txt")) << program.Log();
    EXPECT_NE(program.Log().find("player-stopped 1 #f"), std::string::npos) << program.Log();
    ASSERT_TRUE(reached("waiting")) << PNTest::ReadFile(pageOut("report.txt"));

    // Stopped from the entry: the page's waiting request ends at once with
    // nothing, and the port no longer answers.
    program.ChooseRemoteControl(window);
    const std::string again = program.WaitForWindow("^Remote Control$");
    ASSERT_FALSE(again.empty()) << program.Log();
    ASSERT_EQ(program.ShownPort(2), port);
    ProgramUnderTest::Keys(again, {"Tab", "Return"});
    EXPECT_TRUE(reached("disconnected", 30s)) << PNTest::ReadFile(pageOut("report.txt")) << program.Log();
    EXPECT_EQ(0, PNTest::WaitForTool(browser)) << PNTest::ReadFile(pageOut("report.txt"));
    EXPECT_NE(RunToolQuietly({"curl", "-s", "--max-time", "5", "http://127.0.0.1:" + std::to_string(*port) + "/"})
                  .exitCode,
              0);
    EXPECT_TRUE(program.Running());
}

// A question that nobody answers is withdrawn with its request: the dialog
// closes when "/auth" is refused, and the requester is not let in later.
TEST(RemoteControl, AnUnansweredQuestionClosesWithItsRequest)
{
    if (!HaveRemoteTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, curl, chromium and jackd are needed";
    }
    PNTest::ScratchFolder scratch;
    ProgramUnderTest program(scratch);
    ASSERT_TRUE(program.HasDisplay());
    std::string window;
    const std::optional<int> port = program.OpenToneAndTurnOn(window, true);
    ASSERT_TRUE(port) << program.Log();

    // The request waits for its answer (a minute) on a thread of its own.
    const std::string form = "clientName=Stale%0AHello&clientID=stale-device&isTempID=false";
    std::pair<int, std::string> refused;
    std::thread requester([&] { refused = PostForm(*port, "/auth", form, "127.0.0.7", 120); });
    const std::string question = program.WaitForWindow("^Allow Remote Control\\?$");
    EXPECT_FALSE(question.empty()) << program.Log();
    program.Screenshot("1-question");
    requester.join();
    EXPECT_EQ(refused, std::make_pair(200, std::string("false")));
    // Gone with its request; the program still answers.
    EXPECT_TRUE(PNTest::WaitUntil([&] { return program.FindWindow("^Allow Remote Control\\?$").empty(); }, 10s))
        << "the stale question stays on screen";
    program.Screenshot("2-withdrawn");
    EXPECT_TRUE(program.FindWindow("^Allow Remote Control\\?$").empty());
    EXPECT_NE(program.Log().find("Withdrawn: \"Allow Remote Control?\""), std::string::npos) << program.Log();
    EXPECT_TRUE(program.Answers("(+ 1 2)")) << program.Log();
    EXPECT_EQ(program.Answer(), "3");
    EXPECT_EQ(program.Log().find("Clicked \"Allow\""), std::string::npos);
    // Not trusted: asking again is a new question, and without an answer no
    // token comes back.
    std::pair<int, std::string> again;
    std::thread second([&] { again = PostForm(*port, "/auth", form, "127.0.0.7", 5); });
    EXPECT_FALSE(program.WaitForWindow("^Allow Remote Control\\?$").empty()) << "not asked again";
    second.join();
    const auto poll = PostForm(*port, "/poll", "clientID=stale-device");
    EXPECT_EQ(poll.second, "") << "a client let in without an answer";
    EXPECT_TRUE(program.Answers("(get-pref 'remote-trusted-clients)"));
    EXPECT_EQ(program.Answer(), "()");
    ASSERT_TRUE(program.Answers("(edits-test-stop)"));
}

// A host that holds connections open without finishing its requests, and
// twenty questions waiting at once, from loopback addresses of their own:
// the page, its files and an accepted phone's "/poll" are still answered
// within a bounded wait, and the program answers its driver meanwhile.
TEST(RemoteControl, SlowClientsAndWaitingQuestionsLeaveThePageAndTheProgramAnswering)
{
    if (!HaveRemoteTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, curl, chromium and jackd are needed";
    }
    PNTest::ScratchFolder scratch;
    ProgramUnderTest program(scratch);
    ASSERT_TRUE(program.HasDisplay());
    std::string window;
    const std::optional<int> port = program.OpenToneAndTurnOn(window);
    ASSERT_TRUE(port) << program.Log();
    const std::string base = "http://127.0.0.1:" + std::to_string(*port);

    // The phone, accepted by the user, keeps its token in a cookie jar.
    const std::string jar = scratch / "phone.cookies";
    const pid_t phone = PNTest::StartTool({"curl", "-s", "--max-time", "60", "--interface", "127.0.0.2", "-c", jar,
                                           "--data", "clientName=Phone&clientID=phone-1&isTempID=false",
                                           base + "/auth"});
    const std::string question = program.WaitForWindow("^Allow Remote Control\\?$");
    ASSERT_FALSE(question.empty()) << program.Log();
    ProgramUnderTest::Keys(question, {"Return"});
    ASSERT_EQ(0, PNTest::WaitForTool(phone));

    // The attack: twenty clients that never finish a request, and twenty questions.
    const pid_t slow = PNTest::StartTool({"/usr/bin/python3", PN_SOURCE_DIR "/Tests/HTTPServer/support/slow_clients.py",
                                          std::to_string(*port), "20", "20", "100"},
                                         PNTest::OutputTo(scratch / "slow.txt"));
    std::vector<pid_t> askers;
    for (int i = 0; i < 20; ++i)
        askers.push_back(PNTest::StartTool({"curl", "-s", "--max-time", "90", "--interface",
                                            "127.0.0." + std::to_string(140 + i), "-o",
                                            scratch / ("asker-" + std::to_string(i) + ".txt"), "--data",
                                            "clientName=Asker&clientID=asker-" + std::to_string(i) + "&isTempID=false",
                                            base + "/auth"}));
    EXPECT_FALSE(program.WaitForWindow("^Allow Remote Control\\?$").empty()) << program.Log();
    // The attack under way: each slow client holds a connection to the
    // server (/proc/net/tcp: local 127.0.0.100 and on, peer the server's
    // port, established).
    const auto holding = [&] {
        std::set<std::string> addresses;
        char peer[32];
        std::snprintf(peer, sizeof peer, "0100007F:%04X", unsigned(*port));
        for (const std::string& line : PNTest::TextLines(PNTest::ReadFile("/proc/net/tcp"))) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const unsigned address = unsigned(std::strtoul(local.substr(0, 8).c_str(), nullptr, 16));
            if (remote == peer && state == "01" && (address & 0xffffff) == 0x7f && (address >> 24) >= 100 &&
                (address >> 24) < 120)
                addresses.insert(local.substr(0, 8));
        }
        return addresses.size();
    };
    EXPECT_TRUE(PNTest::WaitUntil([&] { return holding() == 20; })) << "the slow clients did not all connect";
    // Each round while every slow client still holds its connection.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(holding(), 20u) << "the attack was over before round " << round;
        for (const char* path : {"/", "/remote.js", "/remote.css"}) {
            const auto got = RunTool({"curl", "-s", "--max-time", "10", "--interface", "127.0.0.2", "-o", "/dev/null",
                                      "-w", "%{http_code}", base + path});
            EXPECT_EQ(got.out, "200") << path << " in round " << round;
        }
        const auto poll = RunTool({"curl", "-s", "--max-time", "10", "--interface", "127.0.0.2", "-b", jar, "--data",
                                   "clientID=phone-1", base + "/poll"});
        EXPECT_NE(poll.out.find("\"document\""), std::string::npos) << "round " << round << ": " << poll.out;
        EXPECT_TRUE(program.Answers("(+ 1 2)", 10s)) << "the program stopped answering in round " << round;
    }
    EXPECT_EQ(0, PNTest::WaitForTool(slow)) << PNTest::ReadFile(scratch / "slow.txt");
    // One question on the screen at a time, and most of the askers refused at once.
    int refused = 0;
    for (int i = 0; i < 20; ++i)
        refused += PNTest::ReadFile(scratch / ("asker-" + std::to_string(i) + ".txt")) == "false";
    EXPECT_GE(refused, 12);
    EXPECT_EQ(PNTest::TextLines(RunTool({"xdotool", "search", "--onlyvisible", "--name", "^Allow Remote Control\\?$"}).out)
                  .size(),
              1u);
    program.Screenshot("attack");
    for (const pid_t asker : askers)
        kill(asker, SIGTERM), PNTest::WaitForTool(asker);
    ASSERT_TRUE(program.Answers("(edits-test-stop)"));
}

// A phone allowed for good gets a token, lasting in its cookie jar, of which
// the preferences keep only the digest; with it the phone is let in without
// a question. Its id alone, or a wrong token, is asked about again; Forget
// on the Preferences' Remote Control page ends its trust and its session.
TEST(RemoteControl, AnAllowedDeviceIsKnownByItsTokenUntilForgotten)
{
    if (!HaveRemoteTools() || !PNTest::HaveTool("sha256sum")) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, curl, chromium, jackd and sha256sum are needed";
    }
    PNTest::ScratchFolder scratch;
    ProgramUnderTest program(scratch);
    ASSERT_TRUE(program.HasDisplay());
    std::string window;
    const std::optional<int> port = program.OpenToneAndTurnOn(window);
    ASSERT_TRUE(port) << program.Log();
    const std::string base = "http://127.0.0.1:" + std::to_string(*port);
    const std::string jar = scratch / "phone.cookies";
    const std::string phoneForm = "clientName=Phone&clientID=phone-1&isTempID=false";
    // An "/auth" from the phone's address with its jar, on a thread of its own.
    const auto authFromPhone = [&](std::pair<int, std::string>& reply, const std::vector<std::string>& cookie) {
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "60", "--interface", "127.0.0.2", "-o", "-",
                                         "-w", "\n%{http_code}"};
        argv.insert(argv.end(), cookie.begin(), cookie.end());
        argv.insert(argv.end(), {"--data", phoneForm, base + "/auth"});
        const std::string out = RunTool(argv).out;
        const auto newline = out.rfind('\n');
        reply = newline == std::string::npos ? std::make_pair(0, out)
                                             : std::make_pair(std::atoi(out.c_str() + newline + 1), out.substr(0, newline));
    };
    // Refuses the question on the screen (its second button), once it came.
    const auto refuseQuestion = [&] {
        const std::string question = program.WaitForWindow("^Allow Remote Control\\?$");
        if (question.empty())
            return false;
        ProgramUnderTest::Keys(question, {"Tab", "Return"});
        return true;
    };
    const auto allowedDigests = [&] {
        return program.Answers("(map car (remote-allowed-devices))") ? program.Answer() : std::string("?");
    };

    // Allowed by the user: a lasting token, and only its digest kept.
    std::pair<int, std::string> first;
    std::thread allowing([&] { authFromPhone(first, {"-c", jar}); });
    const std::string question = program.WaitForWindow("^Allow Remote Control\\?$");
    ASSERT_FALSE(question.empty()) << program.Log();
    ProgramUnderTest::Keys(question, {"Return"});
    allowing.join();
    EXPECT_EQ(first.first, 200);
    EXPECT_NE(first.second.find("\"document\""), std::string::npos) << first.second;
    const std::optional<JarCookie> token = CookieIn(jar, *port);
    ASSERT_TRUE(token) << PNTest::ReadFile(jar);
    EXPECT_TRUE(token->lasting) << PNTest::ReadFile(jar);
    EXPECT_EQ(token->value.size(), 32u);
    EXPECT_EQ(allowedDigests(), "(" + Sha256(scratch, token->value) + ")");
    ASSERT_TRUE(program.Answers("(preferences-file)"));
    const std::string prefs = PNTest::ReadFile(program.Answer());
    EXPECT_NE(prefs.find(Sha256(scratch, token->value)), std::string::npos) << prefs;
    EXPECT_EQ(prefs.find(token->value), std::string::npos) << "the token itself is kept";
    EXPECT_EQ(prefs.find("phone-1"), std::string::npos) << "the id is kept";
    EXPECT_EQ(QuestionsAsked(program.Log()), 1u);

    // Back with its token: in without a question, and the token is renewed.
    std::pair<int, std::string> again;
    authFromPhone(again, {"-b", jar, "-c", jar});
    EXPECT_NE(again.second.find("\"document\""), std::string::npos) << again.second;
    EXPECT_EQ(QuestionsAsked(program.Log()), 1u) << "asked again despite the token";
    const std::optional<JarCookie> renewed = CookieIn(jar, *port);
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->value, token->value);
    EXPECT_EQ(allowedDigests(), "(" + Sha256(scratch, renewed->value) + ")");
    const auto polled = RunTool({"curl", "-s", "--max-time", "10", "--interface", "127.0.0.2", "-b", jar, "--data",
                                 "clientID=phone-1", base + "/poll"});
    EXPECT_NE(polled.out.find("\"document\""), std::string::npos) << polled.out;

    // The id alone, the old token, a made-up one: each is a new question, refused here.
    struct Case {
        const char* name;
        std::vector<std::string> cookie;
    } cases[] = {
        {"the id alone", {}},
        {"the token before it was renewed", {"-b", "pn_remote_" + std::to_string(*port) + "=" + token->value}},
        {"a made-up token", {"-b", "pn_remote_" + std::to_string(*port) + "=" + std::string(32, '0')}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::pair<int, std::string> replayed;
        std::thread replaying([&] { authFromPhone(replayed, cases[i].cookie); });
        EXPECT_TRUE(refuseQuestion()) << program.Log();
        replaying.join();
        EXPECT_EQ(replayed, std::make_pair(200, std::string("false")));
        EXPECT_EQ(QuestionsAsked(program.Log()), 2 + i);
        EXPECT_TRUE(PNTest::WaitUntil([&] { return program.FindWindow("^Allow Remote Control\\?$").empty(); }));
    }
    EXPECT_EQ(allowedDigests(), "(" + Sha256(scratch, renewed->value) + ")");

    // Preferences › Remote Control lists the phone; Forget takes it away at once.
    ProgramUnderTest::Keys(window, {"ctrl+comma"});
    const std::string preferences = program.WaitForWindow("^Preferences$");
    ASSERT_FALSE(preferences.empty()) << program.Log();
    // The last page, whose first control (the phone's Forget button) has the focus.
    ProgramUnderTest::Keys(preferences, {"ctrl+Page_Down", "ctrl+Page_Down", "ctrl+Page_Down", "ctrl+Page_Down",
                                         "ctrl+Page_Down"});
    program.Screenshot("1-allowed-device");
    ProgramUnderTest::Keys(preferences, {"space"});
    EXPECT_TRUE(PNTest::WaitUntil([&] { return allowedDigests() == "()"; })) << allowedDigests();
    program.Screenshot("2-forgotten");
    ProgramUnderTest::Keys(preferences, {"Escape"});
    EXPECT_TRUE(PNTest::WaitUntil([&] { return program.FindWindow("^Preferences$").empty(); }));
    EXPECT_EQ(PNTest::ReadFile(program.Answers("(preferences-file)") ? program.Answer() : "")
                  .find(Sha256(scratch, renewed->value)),
              std::string::npos)
        << "still kept on disk";

    // Its next command ends its session, and its token is a stranger's now.
    for (const char* route : {"/eval", "/poll"}) {
        const auto after = RunTool({"curl", "-s", "--max-time", "10", "--interface", "127.0.0.2", "-b", jar, "--data",
                                    "clientID=phone-1&fun=remote-move-end", base + route});
        EXPECT_EQ(after.out, "") << route;
    }
    std::pair<int, std::string> forgotten;
    std::thread asking([&] { authFromPhone(forgotten, {"-b", jar}); });
    EXPECT_TRUE(refuseQuestion()) << program.Log();
    asking.join();
    EXPECT_EQ(forgotten, std::make_pair(200, std::string("false")));
    ASSERT_TRUE(program.Answers("(edits-test-stop)"));
}

// 150 connections from one host (127.0.0.1) that send their request heads
// a byte a second: most are turned away at once, the rest let go at the
// head's time limit, and the page's files, fetched from the phone's address,
// come back within a second each while the program goes on answering.
TEST(RemoteControl, ManySlowConnectionsFromOneHostLeaveThePageAnswering)
{
    if (!HaveRemoteTools() || !PNTest::HaveTool("ss")) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, curl, chromium, jackd and ss are needed";
    }
    PNTest::ScratchFolder scratch;
    ProgramUnderTest program(scratch);
    ASSERT_TRUE(program.HasDisplay());
    std::string window;
    const std::optional<int> port = program.OpenToneAndTurnOn(window);
    ASSERT_TRUE(port) << program.Log();
    const std::string base = "http://127.0.0.1:" + std::to_string(*port);

    const pid_t slow = PNTest::StartTool({"/usr/bin/python3", PN_SOURCE_DIR "/Tests/HTTPServer/support/slow_clients.py",
                                          std::to_string(*port), "150", "15", "1", "1"},
                                         PNTest::OutputTo(scratch / "slow.txt"));
    // Under way: the host holds connections to the server.
    const auto held = [&] {
        return PNTest::TextLines(RunTool({"ss", "-Htn", "state", "established", "src", "127.0.0.1", "sport", "=",
                                          ":" + std::to_string(*port)})
                                     .out)
            .size();
    };
    EXPECT_TRUE(PNTest::WaitUntil([&] { return held() >= 12; }));
    double slowest = 0;
    for (int round = 0; round < 5; ++round) {
        for (const char* path : {"/", "/remote.js", "/remote.css"}) {
            const auto got = RunTool({"curl", "-s", "--max-time", "10", "--interface", "127.0.0.2", "-o", "/dev/null",
                                      "-w", "%{http_code} %{time_total}", base + path});
            std::istringstream reply(got.out);
            int status = 0;
            double seconds = 99;
            reply >> status >> seconds;
            EXPECT_EQ(status, 200) << path << " in round " << round;
            EXPECT_LT(seconds, 1.0) << path << " in round " << round;
            slowest = std::max(slowest, seconds);
        }
        EXPECT_TRUE(program.Answers("(+ 1 2)", 10s)) << "the program stopped answering in round " << round;
    }
    std::cout << "slowest page reply under the load: " << slowest << " s" << std::endl;
    EXPECT_EQ(0, PNTest::WaitForTool(slow));
    const std::string report = PNTest::ReadFile(scratch / "slow.txt");
    const auto number = [&](const std::string& key) {
        const auto at = report.find("\"" + key + "\": ");
        return at == std::string::npos ? -1.0 : std::stod(report.substr(at + key.size() + 4));
    };
    EXPECT_GT(number("refused_at_once"), 150 - 12) << report;
    EXPECT_GT(number("longest_ms"), 0) << report;
    EXPECT_LT(number("longest_ms"), 3500) << report;
    ASSERT_TRUE(program.Answers("(edits-test-stop)"));
}

// The scripts' web requests, a GET and a POST, to a loopback server that
// takes the connection and never answers: each fails once the transfer has
// stalled for the time set (the download's setting, made short here).
TEST(RemoteControl, AScriptWebRequestToASilentServerFailsAtItsLimit)
{
    if (!HaveRemoteTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, curl, chromium and jackd are needed";
    }
    PNTest::ScratchFolder scratch;
    const std::string tone = scratch / "short.wav";
    ASSERT_EQ(
        PNTest::MakeFixture({"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", tone, "synth", "1", "sine", "440"}),
        "");
    PNTest::LoopbackServer silent(
        {"/usr/bin/python3", PN_SOURCE_DIR "/Tests/Scripts/windows/program/silent_server.py", "PORT", "120"});
    ProgramUnderTest program(scratch);
    ASSERT_TRUE(program.HasDisplay());
    setenv("PELTRANE_TRANSFER_STALL_SECONDS", "2", 1);
    const std::string window = program.OpenWithDriver(tone, "^short\\.wav");
    unsetenv("PELTRANE_TRANSFER_STALL_SECONDS");
    ASSERT_FALSE(window.empty()) << program.Log();

    struct Case {
        const char* name;
        std::string start; // a request whose callback keeps its reply in web-reply
    } cases[] = {
        {"a GET", "(download-file-async \"" + silent.URL("/page") + "\" keep-web-reply)"},
        {"a POST", "(make-post-request \"" + silent.URL("/form") + "\" \"a=1\" keep-web-reply)"},
    };
    ASSERT_TRUE(program.Answers("(begin (define web-reply #f) (define (keep-web-reply r) (set! web-reply r)) #t)"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(program.Answers("(begin (set! web-reply #f) " + c.start + " #t)")) << program.Answer();
        std::string reply;
        EXPECT_TRUE(PNTest::WaitUntil(
            [&] { return program.Answers("(format #f \"~s\" web-reply)") && (reply = program.Answer()) != "#f"; },
            60s))
            << "no reply: the request still waits";
        EXPECT_NE(reply.find("(error . "), std::string::npos) << reply;
        EXPECT_NE(reply.find("the last 2 seconds"), std::string::npos) << reply;
    }
    ASSERT_TRUE(program.Answers("(edits-test-stop)"));
}

// The canvas keeps drawing while a dialog that a posted call opened waits
// for its answer: a selection made meanwhile shows at once.
TEST(RemoteControl, TheCanvasDrawsUnderADialogOfAPostedCall)
{
    if (!HaveRemoteTools()) {
        GTEST_SKIP() << "Xvfb, xdotool, ffmpeg, sox, curl, chromium and jackd are needed";
    }
    PNTest::ScratchFolder scratch;
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(PNTest::MakeFixture(
                  {"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", tone, "synth", "4", "sine", "440", "gain", "-6"}),
              "");
    ProgramUnderTest program(scratch);
    ASSERT_TRUE(program.HasDisplay());
    const std::string window = program.OpenWithDriver(tone, "^tone\\.wav");
    ASSERT_FALSE(window.empty()) << program.Log();
    RunToolQuietly({"xdotool", "windowsize", "--sync", window, "1000", "600"});
    RunToolQuietly({"xdotool", "windowmove", "--sync", window, "0", "0"});
    // Read whole before it is looked at.
    ASSERT_TRUE(PNTest::WaitUntil([&] {
        return program.Answers("(false-if-exception (sound-effect-tree-processed (current-effect 0)))") &&
               program.Answer() == "#t";
    })) << program.Log();

    // Dark pixels (the selection's background) in a column of the wave view,
    // from its middle height down a band of rows.
    const auto darkShare = [](const std::vector<uint8_t>& rgb, int x, int y0, int y1) {
        if (rgb.size() < size_t(kRemoteScreenWidth) * kRemoteScreenHeight * 3)
            return 0.0;
        int dark = 0;
        for (int y = y0; y < y1; ++y) {
            const uint8_t* p = &rgb[(size_t(y) * kRemoteScreenWidth + x) * 3];
            dark += p[0] < 100 && p[1] < 100 && p[2] < 120;
        }
        return double(dark) / (y1 - y0);
    };
    const int selectedX = 150, otherX = 800, top = 150, bottom = 550;
    std::vector<uint8_t> before;
    // Drawn: the wave's blues across the view.
    ASSERT_TRUE(PNTest::WaitUntil([&] {
        before = program.Screenshot("1-before");
        if (before.size() < size_t(kRemoteScreenWidth) * kRemoteScreenHeight * 3)
            return false;
        const uint8_t* p = &before[(size_t(360) * kRemoteScreenWidth + otherX) * 3];
        return int(p[2]) > int(p[0]) + 60;
    })) << program.Log();
    const double unselected = darkShare(before, selectedX, top, bottom);

    // The dialog comes from a posted call; the driver goes on answering.
    ASSERT_TRUE(program.Answers("(delayed-call (lambda () (show-alert (current-window) '(\"OK\") "
                                "(list (lambda () #f)) \"Posted Question\" \"From a posted call\" 'info)))"));
    const std::string dialog = program.WaitForWindow("^Posted Question$");
    ASSERT_FALSE(dialog.empty()) << program.Log();
    ASSERT_TRUE(program.Answers("(set-selection 0 (deserialize-selection '(((0 . 22050)))))")) << program.Log();
    std::vector<uint8_t> during;
    const bool drawn = PNTest::WaitUntil(
        [&] {
            during = program.Screenshot("2-selected-under-dialog");
            return darkShare(during, selectedX, top, bottom) > unselected + 0.2;
        },
        15s);
    EXPECT_TRUE(drawn) << "selected column dark share " << darkShare(during, selectedX, top, bottom) << " against "
                       << unselected;
    // Only the selected second: the rest of the view stays as it was.
    EXPECT_LT(std::abs(darkShare(during, otherX, top, bottom) - darkShare(before, otherX, top, bottom)), 0.1);
    ProgramUnderTest::Keys(dialog, {"Return"});
    ASSERT_TRUE(PNTest::WaitUntil([&] { return program.FindWindow("^Posted Question$").empty(); }));
    ASSERT_TRUE(program.Answers("(edits-test-stop)"));
}

} // namespace
