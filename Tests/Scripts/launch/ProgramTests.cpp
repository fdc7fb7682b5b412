// The real program with the scripts, each test under an X server and in
// per-user folders of its own: the smoke test, batches against sox, the
// hand-over of a second start, a preference that outlives a restart, and the
// files a script run reads where they lie instead of copying them.

#include "Support/Diagnostics.h"
#include "Support/RunTool.h"
#include "Utils/Version.h"
#include "Support/Xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using PNTest::RunToolWith;
using PNTest::ScratchFolder;

const std::string kProgram = std::string(PN_BINARY_DIR) + "/Peltrane";
constexpr auto kPatience = std::chrono::seconds(90);

// Polls `ready` until it holds or `patience` runs out; the program and the
// X server may be slow on a loaded machine, so only the limit is generous.
bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds patience = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ready();
}

// Does `step` until `done` holds, giving each step a few seconds to take
// effect: a key typed before a window has settled, or a close request sent
// while it is still being mapped, is simply tried again.
bool RepeatUntil(const std::function<void()>& step, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        step();
        if (WaitFor(done, std::chrono::seconds(5)))
            return true;
    }
    return done();
}

// The visible windows whose title matches `pattern`, by xdotool.
std::vector<std::string> FindWindows(const std::string& pattern)
{
    const PNTest::ToolResult found = PNTest::RunToolQuietly({"xdotool", "search", "--onlyvisible", "--name", pattern});
    std::vector<std::string> windows;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            windows.push_back(line);
    return windows;
}

bool HasWindow(const std::string& pattern) { return !FindWindows(pattern).empty(); }

// A window that went away meanwhile is no error here.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Asks every window matching `pattern` to close, as a window manager's close
// button does.
void RequestClose(const std::string& pattern)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(&IgnoreXError);
    for (const std::string& window : FindWindows(pattern)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = std::stoul(window);
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    }
    XSync(display, False);
    XCloseDisplay(display);
}

// Presses the keys, one after the other, in the first window matching `pattern`.
void KeysIn(const std::string& pattern, const std::vector<std::string>& keys)
{
    const std::vector<std::string> windows = FindWindows(pattern);
    if (windows.empty())
        return;
    PNTest::RunToolQuietly({"xdotool", "windowfocus", "--sync", windows.front()});
    std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers", "--delay", "50"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    PNTest::RunToolQuietly(argv);
}

// Presses Return in the first window matching `pattern`.
void PressReturnIn(const std::string& pattern) { KeysIn(pattern, {"Return"}); }

// The exit status of a started program once it ended, or nullopt while it runs.
std::optional<int> ExitStatus(pid_t pid)
{
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done != pid)
        return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LaunchScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PNTest::HaveTool("xdotool") || !PNTest::HaveTool("sox") || !PNTest::HaveTool("soxi")) {
            GTEST_SKIP() << "xdotool, sox and soxi are needed";
        }
        xvfb_ = PNTest::StartXvfb();
        if (xvfb_ < 0) {
            GTEST_SKIP() << "Xvfb could not be started";
        }
        // Empty per-user folders, and a hand-over channel of this test's own.
        for (const char* name : {"config", "data", "home", "runtime"})
            ASSERT_EQ(PNTest::MakeFixture({"mkdir", "-m", "700", "-p", home_ / name}), "");
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        setenv("HOME", (home_ / "home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
        setenv("PELTRANE_INSTANCE_NAME", ("scripts-launch-" + std::to_string(getpid())).c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("PELTRANE_SENTRY_DSN", "", 1);
    }

    void TearDown() override
    {
        for (pid_t pid : started_)
            if (!ExitStatus(pid)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        PNTest::StopXvfb(xvfb_);
    }

    // Runs the program to its end (in `folder` when given): exit status and everything it printed.
    PNTest::ToolResult Run(const std::vector<std::string>& arguments, const std::string& folder = {})
    {
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        PNTest::ToolOptions options;
        options.errorsToOutput = true;
        options.folder = folder;
        return RunToolWith(argv, options);
    }

    pid_t Start(const std::vector<std::string>& arguments, const std::string& folder = {})
    {
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        PNTest::ToolOptions options;
        options.quiet = true;
        options.folder = folder;
        options.outputFile = files_ / ("run-" + std::to_string(started_.size()) + ".log");
        const pid_t pid = PNTest::StartTool(argv, options);
        if (pid > 0)
            started_.push_back(pid);
        return pid;
    }

    // A preference's value as a new start of the program reads it.
    std::string PrefAfterRestart(const std::string& key)
    {
        const std::string script = files_ / "read-pref.scm";
        PNTest::WriteFile(script, "(load-prefs (preferences-file))\n(format #t \"~a=~s~%\" '" + key +
                                      " (get-pref '" + key + "))\n");
        return Run({"--script", script}).out;
    }

    ScratchFolder home_;
    ScratchFolder files_;
    pid_t xvfb_ = -1;
    std::vector<pid_t> started_;
};

TEST_F(LaunchScripts, SmokeTestSaysEverythingOK)
{
    const PNTest::ToolResult result = Run({"--smoke-test"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find("Everything OK"), std::string::npos) << result.out;
}

// A script run reads the desktop's appearance only when a script asks for
// it, and then as the editor does: the theme's dark variant makes
// "is-dark-mode" true.
TEST_F(LaunchScripts, AScriptReadsTheAppearanceItRunsIn)
{
    const std::string script = files_ / "dark.scm";
    PNTest::WriteFile(script, "(format #t \"dark=~a~%\" (is-dark-mode))\n");
    for (const auto& [theme, expected] : {std::pair{"Adwaita", "dark=#f"}, std::pair{"Adwaita:dark", "dark=#t"}}) {
        SCOPED_TRACE(theme);
        setenv("GTK_THEME", theme, 1);
        const PNTest::ToolResult result = Run({"--script", script});
        unsetenv("GTK_THEME");
        EXPECT_EQ(result.exitCode, 0) << result.out;
        EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
    }
}

// Every sample of a 16-bit file as sox decodes it, channels interleaved.
std::vector<int16_t> Samples(const std::string& path)
{
    const PNTest::ToolResult raw =
        PNTest::RunToolQuietly({"sox", path, "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", "-"});
    std::vector<int16_t> samples(raw.out.size() / 2);
    std::memcpy(samples.data(), raw.out.data(), samples.size() * 2);
    return samples;
}

double RmsDb(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * s;
    return 10 * std::log10(sum / samples.size());
}

std::string Soxi(const std::string& option, const std::string& path)
{
    return PNTest::RunToolQuietly({"soxi", option, path}).out;
}

TEST_F(LaunchScripts, BatchOfGainThenFlacGivesWhatSoxGives)
{
    const std::string input = files_ / "tone.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", input, "synth", "3", "sine",
                                   "440", "gain", "-12"}), "");
    const std::string batch = files_ / "louder.pnbatch";
    PNTest::WriteFile(batch, "(batch (name \"louder\") (effects (gain 6)) (format flac (bit-depth . 16)))\n");

    const PNTest::ToolResult result = Run({"--run-batch", batch, input});
    ASSERT_EQ(result.exitCode, 0) << result.out;

    const std::string output = files_ / "tone-louder.flac";
    const std::string reference = files_ / "reference.flac";
    ASSERT_EQ(PNTest::MakeFixture({"sox", input, reference, "gain", "6"}), "");
    EXPECT_EQ(PNTest::RunToolQuietly({"flac", "-t", "-s", output}).exitCode, 0);
    for (const char* option : {"-c", "-r", "-s", "-b"})
        EXPECT_EQ(Soxi(option, output), Soxi(option, reference)) << option;
    const std::vector<int16_t> got = Samples(output);
    const std::vector<int16_t> want = Samples(reference);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_NEAR(RmsDb(got), RmsDb(want), 0.01);
    // The input is left as it was.
    EXPECT_NEAR(RmsDb(Samples(input)), RmsDb(want) - 6, 0.01);
}

// A batch reads a FLAC stream written to a pipe (no length in its header)
// and a FLAC file with damaged bytes whole: the WAV it writes holds what
// `flac -d -F` decodes from them, frame for frame, and the damage is told
// once on the standard error.
TEST_F(LaunchScripts, BatchesReadPipedAndDamagedFLACAsFlacDoes)
{
    const std::string source = files_ / "source.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", source, "synth", "2.37", "sine",
                                   "300-3000", "gain", "-6"}), "");
    PNTest::ToolOptions toFile;
    toFile.outputFile = files_ / "piped.flac";
    toFile.quiet = true;
    ASSERT_EQ(RunToolWith({"ffmpeg", "-v", "error", "-nostdin", "-i", source, "-f", "flac", "-"}, toFile).exitCode,
              0);
    const std::string good = files_ / "good.flac";
    ASSERT_EQ(PNTest::MakeFixture({"flac", "-s", "-o", good, source}), "");
    std::string bytes = PNTest::ReadFile(good);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    PNTest::WriteFile(files_ / "damaged.flac", bytes);
    const std::string batch = files_ / "plain.pnbatch";
    PNTest::WriteFile(batch, "(batch (name \"plain\") (effects) (format wave (bit-depth . 16)))\n");

    for (const char* stem : {"piped", "damaged"}) {
        SCOPED_TRACE(stem);
        const std::string input = files_ / (std::string(stem) + ".flac");
        const std::string raw = files_ / (std::string(stem) + ".raw");
        PNTest::RunToolQuietly({"flac", "-s", "-d", "-F", "-f", "--force-raw-format", "--endian=little",
                                "--sign=signed", "-o", raw, input});
        const std::string rawBytes = PNTest::ReadFile(raw);
        std::vector<int16_t> expected(rawBytes.size() / 2);
        std::memcpy(expected.data(), rawBytes.data(), expected.size() * 2);
        ASSERT_EQ(expected.size(), 2u * 104517u) << "flac recovers another length";

        const PNTest::ToolResult result = Run({"--run-batch", batch, input});
        ASSERT_EQ(result.exitCode, 0) << result.out;
        // The damage is told once, the piped stream has none.
        const std::string notice = input + ": the FLAC file is damaged near";
        const size_t first = result.out.find(notice);
        EXPECT_EQ(first != std::string::npos, std::string(stem) == "damaged") << result.out;
        if (first != std::string::npos) {
            EXPECT_EQ(result.out.find(notice, first + 1), std::string::npos) << "told twice\n" << result.out;
        }
        const std::string output = files_ / (std::string(stem) + "-plain.wav");
        EXPECT_EQ(Soxi("-s", output), "104517\n");
        EXPECT_TRUE(Samples(output) == expected) << "the samples differ from flac's";
    }
}

// A run that only does a script keeps its cache files in a session folder of
// its own and removes it as it ends, so the temporary folder stays as it was;
// it also removes what a killed run left. Files of the user's named like
// temporary files beside the batch's output are not touched.
TEST_F(LaunchScripts, ScriptRunsLeaveNothingBehind)
{
    ScratchFolder temporary;
    const PNTest::ScopedEnv temporaryFolder("TMPDIR", temporary.Path());
    const std::string input = files_ / "tone.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", input, "synth", "2", "sine",
                                   "440", "gain", "-12"}), "");
    const std::string batch = files_ / "louder.pnbatch";
    PNTest::WriteFile(batch, "(batch (name \"louder\") (effects (gain 6)) (format flac (bit-depth . 16)))\n");
    const std::string script = files_ / "read.scm";
    PNTest::WriteFile(script, "(sound-effect-finish-processing (load-file-effect \"" + input + "\" #t))\n");
    const std::vector<std::string> users = {"tone-louder.tmp-Take02.flac", "tone-louder.tmp-backup.flac",
                                            "tone.tmp-Final2.wav"};
    for (const std::string& name : users)
        PNTest::WriteFile(files_ / name, PNTest::ReadFile(input));
    // What a killed run leaves: its session folder with a lock nobody holds.
    const std::string sessions = home_ / "data/Peltrane/Sessions";
    ASSERT_EQ(PNTest::MakeFixture({"mkdir", "-p", sessions + "/Session.Killed"}), "");
    PNTest::WriteFile(sessions + "/Session.Killed/lock", "");
    PNTest::WriteFile(sessions + "/Session.Killed/SoundCache_ABCDEFabcdef", "cache");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"batch", {"--run-batch", batch, input}},
        {"script", {"--script", script}},
        {"smoke test", {"--smoke-test"}},
    };
    for (const Case& c : cases) {
        const PNTest::ToolResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.out;
        EXPECT_EQ(PNTest::FolderEntries(temporary.Path()), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(PNTest::FolderEntries(sessions), std::vector<std::string>{}) << c.name << ": its own and the killed run's";
        for (const std::string& name : users)
            EXPECT_EQ(PNTest::ReadFile(files_ / name), PNTest::ReadFile(input)) << c.name << ": " << name;
    }
    EXPECT_EQ(PNTest::RunToolQuietly({"flac", "-t", "-s", files_ / "tone-louder.flac"}).exitCode, 0);
}

// A window start removes what killed runs left in the sessions folder too,
// once its window is up, and keeps its own session folder.
TEST_F(LaunchScripts, AWindowStartRemovesWhatKilledRunsLeft)
{
    const std::string sessions = home_ / "data/Peltrane/Sessions";
    struct Case {
        const char* name;
        const char* folder;
        bool lock; // a lock file nobody holds, as a killed run leaves it
    } cases[] = {
        {"killed run", "Session.Killed", true},
        {"run killed while making its folder", "Session.HalfMade", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(PNTest::MakeFixture({"mkdir", "-p", sessions + "/" + c.folder}), "");
        if (c.lock)
            PNTest::WriteFile(sessions + "/" + c.folder + "/lock", "");
        PNTest::WriteFile(sessions + "/" + c.folder + "/SoundCache_ABCDEFabcdef", "cache");
    }
    const pid_t first = Start({});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([] { return HasWindow("Untitled"); })) << PNTest::ReadFile(files_ / "run-0.log");
    for (const Case& c : cases)
        EXPECT_TRUE(WaitFor([&] { return access((sessions + "/" + c.folder).c_str(), F_OK) != 0; })) << c.name;
    const std::vector<std::string> left = PNTest::FolderEntries(sessions);
    ASSERT_EQ(left.size(), 1u) << "the running window's own folder";
    EXPECT_EQ(access((sessions + "/" + left.front() + "/lock").c_str(), F_OK), 0) << left.front();
    EXPECT_FALSE(ExitStatus(first).has_value()) << "the window's start ended";
}

// Without a display the toolkit cannot start and the script never runs: the
// run ends in failure, saying why, and writes nothing.
TEST_F(LaunchScripts, AScriptWithoutADisplayEndsInFailure)
{
    const std::string written = files_ / "written.txt";
    const std::string script = files_ / "write.scm";
    PNTest::WriteFile(script, "(call-with-output-file \"" + written + "\" (lambda (port) (display 1 port)))\n");
    const PNTest::ScopedEnv noDisplay("DISPLAY", "");
    const PNTest::ToolResult result = Run({"--script", script});
    EXPECT_NE(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find("GTK"), std::string::npos) << result.out;
    EXPECT_EQ(access(written.c_str(), F_OK), -1);
}

// A window start without a display ends as plainly as a script run, although
// its interpreter boots on a thread of its own (an exit in the middle of that
// boot aborts): status 1 and the toolkit's reason, both for a start on its own
// and one handed a file.
TEST_F(LaunchScripts, AWindowStartWithoutADisplayEndsWithTheToolkitsReason)
{
    PNTest::WriteFile(files_ / "some.wav", "");
    const std::vector<std::string> cases[] = {{}, {files_ / "some.wav"}};
    const PNTest::ScopedEnv noDisplay("DISPLAY", "");
    for (const std::vector<std::string>& arguments : cases) {
        const PNTest::ToolResult result = Run(arguments);
        const std::string name = ::testing::PrintToString(arguments);
        EXPECT_EQ(result.exitCode, 1) << name << "\n" << result.out;
        EXPECT_NE(result.out.find("Unable to initialize GTK+"), std::string::npos) << name << "\n" << result.out;
        EXPECT_EQ(result.out.find("Cannot exit gracefully"), std::string::npos) << name << "\n" << result.out;
    }
}

// What the command line asks for without a window: --help and --version
// answer without a display, an option without its argument fails with the
// usage, and a failing script ends non-zero with one line naming its file, the
// line of the form that failed and the message filled in.
TEST_F(LaunchScripts, TheCommandLineAnswersAndScriptErrorsTakeOneLine)
{
    PNTest::WriteFile(files_ / "wrong-type.scm", "(display \"first\")\n(newline)\n\n(car 5)\n(display \"never\")\n");
    PNTest::WriteFile(files_ / "unclosed.scm", "(display \"a\")\n(display \"b\"\n");
    PNTest::WriteFile(files_ / "program.scm", "(define x 1)\n(sound-effect-max-frame-count x)\n");
    PNTest::WriteFile(files_ / "fine.scm", "(display (+ 1 2))\n(newline)\n");
    struct Case {
        std::vector<std::string> arguments;
        bool display;
        int exitCode;
        std::string expected; // a line of the output, whole
        std::string absent;   // never in the output
    } cases[] = {
        {{"--version"}, false, 0, "Peltrane " PN_VERSION_TEXT, "GTK"},
        {{"--help"}, false, 0, "Usage: peltrane [FILE...]", "GTK"},
        {{"--script"}, false, 2, "peltrane: --script needs a script file", "GTK"},
        {{"--run-batch"}, false, 2, "peltrane: --run-batch needs a batch name and files", "GTK"},
        {{"--script", files_ / "wrong-type.scm"}, true, 1,
         files_ / "wrong-type.scm" + ":4: car: Wrong type (expecting pair): 5", "never"},
        {{"--script", files_ / "unclosed.scm"}, true, 1,
         files_ / "unclosed.scm" + ":3:1: unexpected end of input while searching for: )", "~"},
        {{"--script", files_ / "program.scm"}, true, 1,
         files_ / "program.scm" + ":2: sound-effect-max-frame-count: Wrong type argument in position 1: 1", "~"},
        {{"--script", files_ / "fine.scm"}, true, 0, "3", "Backtrace"},
    };
    for (const Case& c : cases) {
        std::optional<PNTest::ScopedEnv> noDisplay;
        if (!c.display)
            noDisplay.emplace("DISPLAY", "");
        const PNTest::ToolResult result = Run(c.arguments);
        const std::string name = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << name << "\n" << result.out;
        std::vector<std::string> lines;
        std::istringstream text(result.out);
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.expected), lines.end()) << name << "\n" << result.out;
        EXPECT_EQ(result.out.find(c.absent), std::string::npos) << name << "\n" << result.out;
        EXPECT_EQ(result.out.find("Backtrace"), std::string::npos) << name << "\n" << result.out;
    }
}

// A script run maps neither FFmpeg nor the OpenGL driver (nor the toolkit
// and the window's code, the network, sox or audio device libraries) until
// it uses them;
// a file that needs FFmpeg then opens it and reads whole.
TEST_F(LaunchScripts, ScriptRunsMapFFmpegAndGLOnlyWhenUsed)
{
    if (!PNTest::HaveTool("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is needed";
    }
    const std::string movie = files_ / "tone.mka";
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=1.5", "-c:a", "pcm_s16le", movie}),
              "");
    const std::string plainMaps = files_ / "plain.maps";
    const std::string movieMaps = files_ / "movie.maps";
    const std::string frames = files_ / "frames";
    const std::string plain = files_ / "plain.scm";
    PNTest::WriteFile(plain, "(copy-file \"/proc/self/maps\" \"" + plainMaps + "\")\n");
    const std::string reads = files_ / "reads.scm";
    PNTest::WriteFile(reads, "(let ((e (load-file-effect \"" + movie + "\" #t)))\n"
                             "  (sound-effect-finish-processing e)\n"
                             "  (copy-file \"/proc/self/maps\" \"" + movieMaps + "\")\n"
                             "  (call-with-output-file \"" + frames + "\"\n"
                             "    (lambda (port) (display (sound-effect-max-frame-count e) port))))\n");
    for (const std::string& script : {plain, reads}) {
        const PNTest::ToolResult result = Run({"--script", script});
        ASSERT_EQ(result.exitCode, 0) << script << "\n" << result.out;
    }
    const std::string before = PNTest::ReadFile(plainMaps);
    EXPECT_NE(before.find("libguile"), std::string::npos) << before;
    for (const char* library : {"libavformat", "libavcodec", "libcodec2", "swrast_dri", "libcurl", "libcrypto", "libsox",
                                "libportaudio", "libjack", "libPeltraneWindow", "libwx_gtk3u_core", "libgtk-3",
                                "libX11", "libGLX"})
        EXPECT_EQ(before.find(library), std::string::npos) << library << " is mapped by an empty script run";
    EXPECT_NE(PNTest::ReadFile(movieMaps).find("libavformat"), std::string::npos);
    // 1.5 s at 44.1 kHz of PCM, which Matroska stores whole.
    EXPECT_EQ(PNTest::ReadFile(frames), "66150");
}

// A program folder without the window object runs a script that shows
// nothing, and says what is missing, with the path it tried, when a script
// or a window start first wants a window: an installation fault, never a
// window that silently fails to come.
TEST_F(LaunchScripts, AProgramWithoutItsWindowObjectSaysSoWhenAWindowIsWanted)
{
    const std::string folder = files_ / "program";
    ASSERT_EQ(PNTest::MakeFixture({"mkdir", folder}), "");
    ASSERT_EQ(PNTest::MakeFixture({"cp", kProgram, folder + "/Peltrane"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"ln", "-s", std::string(PN_BINARY_DIR) + "/scm", folder + "/scm"}), "");
    const std::string out = files_ / "out.txt";
    const std::string plain = files_ / "plain.scm";
    PNTest::WriteFile(plain, "(call-with-output-file \"" + out + "\" (lambda (port) (display (+ 1 2) port)))\n");
    const std::string window = files_ / "window.scm";
    PNTest::WriteFile(window, "(create-window \"Made\" #t #f #t #f #f (lambda (message . rest) #t) #f)\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool succeeds;
    } cases[] = {
        {"a script that shows nothing", {"--console", "--script", plain}, true},
        {"a script that makes a window", {"--console", "--script", window}, false},
        {"a window start", {"--console"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{folder + "/Peltrane"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        PNTest::ToolOptions options;
        options.errorsToOutput = true;
        const PNTest::ToolResult result = RunToolWith(argv, options);
        if (c.succeeds) {
            EXPECT_EQ(result.exitCode, 0) << result.out;
            EXPECT_EQ(PNTest::ReadFile(out), "3");
            continue;
        }
        EXPECT_NE(result.exitCode, 0) << result.out;
        EXPECT_NE(result.out.find("Peltrane: the window cannot be opened: " + folder + "/libPeltraneWindow.so"),
                  std::string::npos)
            << result.out;
    }
}

// A script run maps our code as the one object the program is, no library of
// ours beside it (the build folder's subsystem libraries are the tests'), and
// starts no other program: the toolkit's accessibility bridge, which a script
// run has no use for, would fork to launch a session bus where none runs.
TEST_F(LaunchScripts, ScriptRunsMapOneObjectOfOursAndStartNoOtherProgram)
{
    if (!PNTest::HaveTool("strace")) {
        GTEST_SKIP() << "strace is needed";
    }
    const std::string maps = files_ / "maps";
    const std::string script = files_ / "maps.scm";
    PNTest::WriteFile(script, "(copy-file \"/proc/self/maps\" \"" + maps + "\")\n");
    const std::string log = files_ / "programs.log";
    std::vector<std::string> argv =
        PNTest::TracedBy({"-f", "-qq", "-e", "trace=execve,execveat,fork,vfork", "-o", log});
    argv.insert(argv.end(), {kProgram, "--script", script});
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    const PNTest::ToolResult result = RunToolWith(argv, options);
    ASSERT_EQ(result.exitCode, 0) << result.out;

    std::set<std::string> ours;
    std::istringstream mapped(PNTest::ReadFile(maps));
    for (std::string line; std::getline(mapped, line);) {
        const size_t path = line.find('/');
        if (path == std::string::npos)
            continue;
        const std::string file = line.substr(path);
        const bool sharedObject = file.find(".so") != std::string::npos;
        if (file.rfind(PN_BINARY_DIR "/", 0) == 0 && (sharedObject || file.find("/lib/") != std::string::npos))
            ours.insert(file);
        EXPECT_EQ(file.find("libPN_"), std::string::npos) << file;
    }
    std::string named;
    for (const std::string& file : ours)
        named += " " + file;
    EXPECT_TRUE(ours.empty()) << "libraries of ours mapped:" << named;
    EXPECT_NE(PNTest::ReadFile(maps).find("libguile"), std::string::npos) << PNTest::ReadFile(maps);

    // The program's own exec, and nothing started after it.
    std::vector<std::string> programs;
    std::istringstream traced(PNTest::ReadFile(log));
    for (std::string line; std::getline(traced, line);)
        if (line.find("exec") != std::string::npos || line.find("fork(") != std::string::npos)
            programs.push_back(line);
    ASSERT_FALSE(programs.empty());
    EXPECT_NE(programs.front().find(kProgram), std::string::npos) << programs.front();
    for (size_t i = 1; i < programs.size(); ++i)
        ADD_FAILURE() << "a script run started: " << programs[i];
}

// A script run connects to the display only when the script wants the
// toolkit: one that shows nothing never does, one that makes a window (or
// hands it a value) starts the toolkit first and works as before.
TEST_F(LaunchScripts, AScriptRunConnectsToTheDisplayOnlyWhenItWantsTheToolkit)
{
    if (!PNTest::HaveTool("strace")) {
        GTEST_SKIP() << "strace is needed";
    }
    const std::string out = files_ / "out.txt";
    const std::string write = "(call-with-output-file \"" + out + "\" (lambda (port) (display ";
    struct Case {
        const char* name;
        std::string body; // what the script writes
        std::string written;
        bool connects;
    } cases[] = {
        {"shows nothing", "(+ 1 2)", "3", false},
        {"makes a window",
         "(window-is-null-window (create-window \"Made\" #t #f #t #f #f (lambda (message . rest) #t) #f))", "#f",
         true},
        {"sets the dispatcher, then makes a window",
         "(begin (set-the-function (lambda () #t))\n"
         "       (window-is-null-window (create-window \"Made\" #t #f #t #f #f (lambda (message . rest) #t) #f)))",
         "#f", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(out.c_str());
        const std::string script = files_ / "display.scm";
        PNTest::WriteFile(script, write + c.body + " port)))\n");
        const std::string log = files_ / "connect.log";
        std::vector<std::string> argv = PNTest::TracedBy({"-f", "-qq", "-e", "trace=connect", "-o", log});
        argv.insert(argv.end(), {kProgram, "--script", script});
        PNTest::ToolOptions options;
        options.errorsToOutput = true;
        const PNTest::ToolResult result = RunToolWith(argv, options);
        ASSERT_EQ(result.exitCode, 0) << result.out;
        EXPECT_EQ(PNTest::ReadFile(out), c.written);
        const std::string connects = PNTest::ReadFile(log);
        EXPECT_EQ(connects.find("X11-unix") != std::string::npos, c.connects) << connects;
    }
}

// A script run starts no thread it does not use: no overview store's mover
// for a script that renders nothing, and no more marking threads than the
// processors it may run on (the collector counts the machine's).
TEST_F(LaunchScripts, AScriptRunStartsOnlyTheThreadsItUses)
{
    if (!PNTest::HaveTool("taskset")) {
        GTEST_SKIP() << "taskset is needed";
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    const std::string out = files_ / "threads.txt";
    const std::string script = files_ / "threads.scm";
    PNTest::WriteFile(script, "(call-with-output-file \"" + out + "\"\n"
                              "  (lambda (port)\n"
                              "    (let ((tasks (opendir \"/proc/self/task\")))\n"
                              "      (let next ((entry (readdir tasks)))\n"
                              "        (unless (eof-object? entry)\n"
                              "          (unless (member entry '(\".\" \"..\"))\n"
                              // A short-lived thread (the installation identifier's writer)
                              // may end between the listing and the read: it is left out.
                              "            (let ((name (false-if-exception (call-with-input-file\n"
                              "                         (string-append \"/proc/self/task/\" entry \"/comm\")\n"
                              "                         (lambda (name) (symbol->string (read name)))))))\n"
                              "              (when name (display name port) (newline port))))\n"
                              "          (next (readdir tasks))))\n"
                              "      (closedir tasks))))\n");
    struct Case {
        const char* name;
        size_t processors;
    } cases[] = {
        {"one processor", 1},
        {"two processors", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (cpus.size() < c.processors)
            continue;
        std::string list;
        for (size_t i = 0; i < c.processors; ++i)
            list += (i ? "," : "") + std::to_string(cpus[i]);
        std::remove(out.c_str());
        PNTest::ToolOptions options;
        options.errorsToOutput = true;
        const PNTest::ToolResult result = RunToolWith({"taskset", "-c", list, kProgram, "--script", script}, options);
        ASSERT_EQ(result.exitCode, 0) << result.out;
        std::map<std::string, int> threads;
        std::istringstream names(PNTest::ReadFile(out));
        for (std::string name; std::getline(names, name);)
            ++threads[name.compare(0, 9, "GC-marker") == 0 ? "GC-marker" : name];
        const std::string all = PNTest::ReadFile(out);
        EXPECT_GT(threads["Peltrane"], 0) << all;
        EXPECT_EQ(threads["GC-marker"], static_cast<int>(c.processors) - 1) << all;
        EXPECT_EQ(threads.count("MappedCacheCach"), 0u) << all;
    }
}

// The start collects nothing (what it allocates is kept), but the script it
// runs has the collector as ever: a collection it asks for happens, before
// and after the toolkit starts.
TEST_F(LaunchScripts, AScriptRunsWithTheCollectorOnAfterAStartWithoutCollections)
{
    struct Case {
        const char* name;
        std::string before; // run first
    } cases[] = {
        {"shows nothing", "#t"},
        {"makes a window", "(create-window \"Made\" #t #f #t #f #f (lambda (message . rest) #t) #f)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = files_ / "collections.txt";
        std::remove(out.c_str());
        const std::string script = files_ / "collect.scm";
        PNTest::WriteFile(script, "(define (collections) (assq-ref (gc-stats) 'gc-times))\n"
                                  "(define at-start (collections))\n" +
                                      c.before + "\n(define before (collections))\n(gc)\n"
                                      "(call-with-output-file \"" + out + "\" (lambda (port)\n"
                                      "  (write (list at-start (- (collections) before)) port)))\n");
        const PNTest::ToolResult result = Run({"--script", script});
        ASSERT_EQ(result.exitCode, 0) << result.out;
        // The collector's own first collection, at its start, and the one asked for.
        EXPECT_EQ(PNTest::ReadFile(out), "(1 1)");
    }
}

// What a script run's start leaves out loads when a script first asks for
// it: listing the effect stacks, wrapping a status message and reading the
// environment the program was started with.
TEST_F(LaunchScripts, ProceduresWorkWhenTheirModulesLoadOnFirstUse)
{
    const std::string words = "a status message long enough to need three lines in the speech dialog, whose "
                              "label is placed and does not wrap by itself, so the text is broken first";
    setenv("PELTRANE_TEST_MARK", "first use", 1);
    struct Case {
        const char* name;
        std::string expression; // its value is written
        std::string written;
    } cases[] = {
        {"effect stacks", "(installed-effect-stacks)", "()"},
        {"started environment", "(startup-environment-value \"PELTRANE_TEST_MARK\")", "first use"},
        {"wrapped lines", "(speech-status-lines \"" + words + "\")", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = files_ / "value.txt";
        std::remove(out.c_str());
        const std::string script = files_ / "first-use.scm";
        PNTest::WriteFile(script, "(call-with-output-file \"" + out + "\" (lambda (port) (display " + c.expression +
                                      " port)))\n");
        const PNTest::ToolResult result = Run({"--script", script});
        ASSERT_EQ(result.exitCode, 0) << result.out;
        const std::string value = PNTest::ReadFile(out);
        if (!c.written.empty()) {
            EXPECT_EQ(value, c.written);
            continue;
        }
        // Lines of at most 64 characters that hold the words in order.
        std::vector<std::string> lines;
        std::istringstream split(value);
        for (std::string line; std::getline(split, line);)
            lines.push_back(line);
        EXPECT_GE(lines.size(), 2u) << value;
        std::string joined;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), 64u) << line;
            joined += (joined.empty() ? "" : " ") + line;
        }
        EXPECT_EQ(joined, words);
    }
    unsetenv("PELTRANE_TEST_MARK");
}

// Opening a sound only reads it: no file a user opens is opened for
// writing, its tags included (the tag library opens a file it is given by
// name for writing whenever it may).
TEST_F(LaunchScripts, OpeningSoundsNeverOpensThemForWriting)
{
    for (const char* tool : {"strace", "ffmpeg", "lame", "flac"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    const std::string wav = files_ / "tone.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine",
                                   "440"}), "");
    const std::string mp3 = files_ / "tagged.mp3", m4a = files_ / "tagged.m4a", flac = files_ / "tagged.flac";
    ASSERT_EQ(PNTest::MakeFixture({"lame", "--quiet", "--tt", "A title", wav, mp3}), "");
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-nostdin", "-i", wav, "-metadata", "title=A title",
                                   "-c:a", "aac", m4a}), "");
    ASSERT_EQ(PNTest::MakeFixture({"flac", "-s", "-T", "TITLE=A title", "-o", flac, wav}), "");
    const std::vector<std::string> sounds = {mp3, m4a, flac, wav};
    const std::string script = files_ / "open.scm";
    std::string body = "(for-each (lambda (path) (sound-effect-finish-processing (load-file-effect path #t)))\n  (list";
    for (const std::string& sound : sounds)
        body += " \"" + sound + "\"";
    PNTest::WriteFile(script, body + "))\n");
    const std::string log = files_ / "opens.log";
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    std::vector<std::string> argv = PNTest::TracedBy({"-f", "-qq", "-e", "trace=open,openat,creat", "-o", log});
    argv.insert(argv.end(), {kProgram, "--script", script});
    const PNTest::ToolResult result = RunToolWith(argv, options);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    std::map<std::string, int> opens;
    std::istringstream lines(PNTest::ReadFile(log));
    for (std::string line; std::getline(lines, line);)
        for (const std::string& sound : sounds)
            if (line.find("\"" + sound + "\"") != std::string::npos) {
                ++opens[sound];
                for (const char* flag : {"O_RDWR", "O_WRONLY", "O_CREAT", "O_TRUNC"})
                    EXPECT_EQ(line.find(flag), std::string::npos) << line;
            }
    for (const std::string& sound : sounds)
        EXPECT_GT(opens[sound], 0) << sound << " was never opened";
}

TEST_F(LaunchScripts, BatchThatCannotRunEndsWithOne)
{
    const std::string batch = files_ / "louder.pnbatch";
    PNTest::WriteFile(batch, "(batch (name \"louder\") (effects (gain 6)) (format flac))\n");
    const std::string present = files_ / "present.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "8000", "-c", "1", present, "synth", "0.1", "sine", "440"}), "");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {"missing input", {batch, files_ / "missing.wav"}, "no such file"},
        {"missing input among present ones", {batch, files_ / "missing.wav", present}, "no such file"},
        {"no such batch", {"not-installed", present}, "no such batch"},
        {"no files", {batch}, "no files"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--run-batch"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const PNTest::ToolResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 1) << c.name << "\n" << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << c.name << "\n" << result.out;
        EXPECT_EQ(access((files_ / "missing-louder.flac").c_str(), F_OK), -1) << c.name;
    }
}

TEST_F(LaunchScripts, SecondStartWithAFileOpensItInTheRunningInstance)
{
    const std::string input = files_ / "handed.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", input, "synth", "1", "sine", "440"}), "");
    const pid_t first = Start({});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([] { return HasWindow("Untitled"); })) << PNTest::ReadFile(files_ / "run-0.log");

    const PNTest::ToolResult second = Run({input});
    EXPECT_EQ(second.exitCode, 0) << second.out;
    EXPECT_TRUE(WaitFor([] { return HasWindow("handed"); }))
        << PNTest::ReadFile(files_ / "run-0.log");
    EXPECT_FALSE(ExitStatus(first).has_value()) << "the first start ended";
}

// The peak sample of a file, by sox.
double PeakOf(const std::string& path)
{
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    std::istringstream lines(RunToolWith({"sox", path, "-n", "stat"}, options).out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Maximum amplitude:", 0) == 0)
            return std::stod(line.substr(18));
    return -1;
}

std::string Md5Of(const std::string& path) { return PNTest::RunToolQuietly({"md5sum", path}).out.substr(0, 32); }

// A second start in another folder names a file relative to its own folder,
// and the running editor's folder holds a file of that name too: the second
// start's file opens, and an edit saved with Ctrl+S lands in it, never in
// the running editor's file of that name.
TEST_F(LaunchScripts, SecondStartFromAnotherFolderOpensItsOwnFileOfARelativeName)
{
    if (!PNTest::HaveTool("md5sum")) {
        GTEST_SKIP() << "md5sum is needed";
    }
    struct Case {
        const char* name;
        const char* relative; // as typed in the second start's folder
    };
    const Case cases[] = {
        {"a bare name", "take.wav"},
        {"through a subfolder and back", "./sub/../take.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mine = files_ / "mine", theirs = files_ / "theirs";
        PNTest::RunToolQuietly({"rm", "-rf", mine, theirs});
        for (const std::string& folder : {mine, theirs, mine + "/sub"})
            ASSERT_EQ(PNTest::MakeFixture({"mkdir", "-p", folder}), "");
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "1", mine + "/take.wav", "synth", "1", "sine",
                                       "440", "gain", "-12"}), "");
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "1", theirs + "/take.wav", "synth", "1",
                                       "sine", "220", "gain", "-12"}), "");
        const std::string theirsBefore = Md5Of(theirs + "/take.wav");
        const double peakBefore = PeakOf(mine + "/take.wav");

        const pid_t first = Start({}, theirs);
        ASSERT_GT(first, 0);
        ASSERT_TRUE(WaitFor([] { return HasWindow("Untitled"); })) << PNTest::ReadFile(files_ / "run-0.log");
        const PNTest::ToolResult second = Run({c.relative}, mine);
        EXPECT_EQ(second.exitCode, 0) << second.out;
        ASSERT_TRUE(WaitFor([] { return HasWindow("^take"); })) << PNTest::ReadFile(files_ / "run-0.log");

        // Effects › Gain (Ctrl+G) by 6 dB, then File › Save.
        KeysIn("^take", {"ctrl+g"});
        ASSERT_TRUE(WaitFor([] { return HasWindow("^Gain$"); })) << PNTest::ReadFile(files_ / "run-0.log");
        KeysIn("^Gain$", {"ctrl+a", "6", "Return"});
        ASSERT_TRUE(WaitFor([] { return !HasWindow("^Gain$") && HasWindow("^take.*\\*"); }))
            << PNTest::ReadFile(files_ / "run-0.log");
        KeysIn("^take", {"ctrl+s"});
        EXPECT_TRUE(WaitFor([&] { return PeakOf(mine + "/take.wav") > peakBefore * 1.9; }))
            << "the edit did not reach the second start's file\n" << PNTest::ReadFile(files_ / "run-0.log");
        EXPECT_EQ(theirsBefore, Md5Of(theirs + "/take.wav")) << "the running editor's file of that name changed";

        kill(first, SIGKILL);
        waitpid(first, nullptr, 0);
        started_.clear();
        ASSERT_TRUE(WaitFor([] { return !HasWindow("^take") && !HasWindow("Untitled"); }));
    }
}

// Linux takes any bytes for a name; one that is not UTF-8 is refused with a
// message that shows the name, its stray byte escaped, whether the first
// start or a later one names it.
TEST_F(LaunchScripts, ANameThatIsNotUTF8IsRefusedWithAMessageShowingIt)
{
    const std::string name = "take\xFF.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "1", files_ / name, "synth", "1", "sine", "440"}),
              "");
    struct Case {
        const char* name;
        bool handedOver;
    };
    const Case cases[] = {{"the first start's", false}, {"a second start's", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = files_ / ("run-" + std::to_string(started_.size()) + ".log");
        const pid_t first = c.handedOver ? Start({}) : Start({name}, files_.Path());
        ASSERT_GT(first, 0);
        if (c.handedOver) {
            ASSERT_TRUE(WaitFor([] { return HasWindow("Untitled"); })) << PNTest::ReadFile(log);
            EXPECT_EQ(Run({name}, files_.Path()).exitCode, 0);
        }
        // The message's title names the file, the stray byte as \xFF.
        ASSERT_TRUE(WaitFor([] { return HasWindow("take.xFF\\.wav"); })) << PNTest::ReadFile(log);
        PressReturnIn("take.xFF\\.wav");
        EXPECT_TRUE(WaitFor([] { return !HasWindow("take.xFF\\.wav"); }));
        kill(first, SIGKILL);
        waitpid(first, nullptr, 0);
        started_.clear();
        ASSERT_TRUE(WaitFor([] { return !HasWindow("Untitled"); }));
    }
}

// Libraries opened on first use stay out of a start that has no use for them.
TEST_F(LaunchScripts, TheEmptyWindowMapsNeitherTheNetworkNorFFmpeg)
{
    const pid_t first = Start({});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([] { return HasWindow("Untitled"); })) << PNTest::ReadFile(files_ / "run-0.log");
    const std::string maps = PNTest::ReadFile("/proc/" + std::to_string(first) + "/maps");
    EXPECT_NE(maps.find("libwx_gtk3u_core"), std::string::npos) << maps;
    for (const char* library : {"libcurl", "libcrypto", "libssl", "libavformat"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped by the empty window";
}

TEST_F(LaunchScripts, PreferenceFromALinkOutlivesARestartAndBadLinksChangeNothing)
{
    const pid_t first = Start({});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([] { return HasWindow("Untitled"); })) << PNTest::ReadFile(files_ / "run-0.log");

    // Refused links come first: the running instance takes hand-overs in
    // order, so when the good link's question shows they have been handled.
    for (const char* refused : {"com.peltrane.prefs://set?no-such-preference=1",
                                "com.peltrane.prefs://set?new-document-depth=abc",
                                "com.peltrane.prefs://set?new-document-depth=24&smooth-scrolling=true"})
        EXPECT_EQ(Run({refused}).exitCode, 0) << refused;
    EXPECT_EQ(Run({"com.peltrane.prefs://set?new-document-channels=1"}).exitCode, 0);

    ASSERT_TRUE(WaitFor([] { return HasWindow("Change Preferences"); })) << PNTest::ReadFile(files_ / "run-0.log");
    // The first button, "Change", has the focus once the dialog has it.
    ASSERT_TRUE(RepeatUntil([] { PressReturnIn("Change Preferences"); },
                            [] { return !HasWindow("Change Preferences"); }));

    std::optional<int> status;
    ASSERT_TRUE(RepeatUntil([] { RequestClose("Untitled"); }, [&] { return (status = ExitStatus(first)).has_value(); }))
        << PNTest::ReadFile(files_ / "run-0.log");
    EXPECT_EQ(*status, 0);

    EXPECT_NE(PrefAfterRestart("new-document-channels").find("new-document-channels=1"), std::string::npos);
    EXPECT_NE(PrefAfterRestart("new-document-depth").find("new-document-depth=16"), std::string::npos);
}

// The first onset aubioonset finds in a file, in seconds, or -1.
double FirstOnset(const std::string& path)
{
    std::istringstream lines(PNTest::RunToolQuietly({"aubioonset", "-i", path}).out);
    double seconds = -1;
    return lines >> seconds ? seconds : -1;
}

// A sox statistic ("RMS lev dB", ...) of [from, to) seconds of a mono file.
double SectionStat(const std::string& path, const std::string& from, const std::string& to, const std::string& stat)
{
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    const PNTest::ToolResult result = RunToolWith({"sox", path, "-n", "trim", from, "=" + to, "stats"}, options);
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(stat, 0) == 0)
            return std::stod(line.substr(stat.size()));
    ADD_FAILURE() << "sox printed no " << stat << ":\n" << result.out;
    return 0;
}

// A script shifts a tone burst up an octave (at speed 1 and 0.5) and
// normalises a file in sections between markers, one past the end, writing
// each result to a file: the shifted bursts start no further from where they
// should than the rubberband tool puts them, and each section reaches the
// level by sox's measure.
// The samples of a file's first audio stream as ffmpeg decodes them, as floats.
std::vector<float> FFmpegSamples(const std::string& path)
{
    const std::string bytes = PNTest::RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-f",
                                               "f32le", "-"})
                                  .out;
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The first audio stream's length as ffprobe announces it, in frames at `rate`.
long long AnnouncedFrames(const std::string& path, int rate)
{
    const std::string out = PNTest::RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                             "stream=duration_ts,time_base", "-of", "default=nw=1", path})
                                .out;
    long long ticks = -1, num = 0, den = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("duration_ts=", 0) == 0)
            ticks = std::atoll(line.c_str() + 12);
        else if (line.rfind("time_base=", 0) == 0)
            std::sscanf(line.c_str() + 10, "%lld/%lld", &num, &den);
    }
    return ticks < 0 || den == 0 ? -1 : ticks * num * rate / den;
}

// Movie sound read by a script is as long as its audio stream says and holds
// ffmpeg's samples, whatever the container; a tagged M4A a script exports
// has its index ahead of its media data, as ffprobe's trace shows.
TEST_F(LaunchScripts, ScriptedMovieSoundHasItsStreamsLengthAndATaggedM4AItsIndexFirst)
{
    if (!PNTest::HaveTool("ffmpeg") || !PNTest::HaveTool("ffprobe")) {
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    struct Movie {
        const char* name;
        std::vector<std::string> codecs;
    } movies[] = {
        {"movie.mp4", {"-c:v", "mpeg4", "-c:a", "aac"}},
        {"movie.avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}},
        {"movie.mov", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}},
    };
    std::string script = "(define (export node path settings)\n"
                         "  (let ((failure (sound-effect-export-sound node path settings)))\n"
                         "    (when failure (error \"export failed\" path failure))))\n";
    for (const Movie& m : movies) {
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=44100:duration=2.44", "-f", "lavfi", "-i",
                                         "testsrc=size=64x48:rate=25:duration=2.44", "-ac", "2"};
        argv.insert(argv.end(), m.codecs.begin(), m.codecs.end());
        argv.push_back(files_ / m.name);
        ASSERT_EQ(PNTest::MakeFixture(argv), "") << m.name;
        script += "(export (load-file-effect \"" + std::string(files_ / m.name) + "\" #t) \"" +
                  std::string(files_ / m.name) + ".wav\" '(wave (bit-depth . 32) (floating-point . #t)))\n";
    }
    const std::string tone = files_ / "tone.wav", tagged = files_ / "tagged.m4a";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "1", "sine",
                                   "440"}), "");
    script += "(export (sound-effect-update-metadata (load-file-effect \"" + tone +
              "\" #t) '((title . \"Index First\"))) \"" + tagged + "\" '(m4a (codec . aac) (bitrate . 128)))\n";
    PNTest::WriteFile(files_ / "movies.scm", script);
    const PNTest::ToolResult result = Run({"--script", files_ / "movies.scm"});
    ASSERT_EQ(result.exitCode, 0) << result.out;

    for (const Movie& m : movies) {
        SCOPED_TRACE(m.name);
        const std::string movie = files_ / m.name;
        const long long announced = AnnouncedFrames(movie, 44100);
        ASSERT_GT(announced, 0);
        EXPECT_EQ(std::to_string(announced) + "\n", Soxi("-s", movie + ".wav"));
        const std::vector<float> ours = FFmpegSamples(movie + ".wav"), theirs = FFmpegSamples(movie);
        const size_t common = std::min(ours.size(), theirs.size());
        ASSERT_GT(common, 0u);
        float worst = 0;
        for (size_t i = 0; i < common; ++i)
            worst = std::max(worst, std::fabs(ours[i] - theirs[i]));
        EXPECT_LE(worst, 1e-4f);
    }
    PNTest::ToolOptions trace;
    trace.errorsToOutput = true;
    const std::string boxes = PNTest::RunToolWith({"ffprobe", "-v", "trace", tagged}, trace).out;
    const size_t moov = boxes.find("type:'moov'"), mdat = boxes.find("type:'mdat'");
    ASSERT_NE(moov, std::string::npos) << boxes.substr(0, 2000);
    ASSERT_NE(mdat, std::string::npos) << boxes.substr(0, 2000);
    EXPECT_LT(moov, mdat) << "the index comes after the media data";
    EXPECT_NE(PNTest::RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of",
                               "default=nw=1:nk=1", tagged}).out.find("Index First"), std::string::npos);
}

// What one of the outside tools reports, one "KEY=value" or "key: value"
// line each; the first line that starts with `prefix`, or "".
std::string LineStartingWith(const std::string& report, const std::string& prefix)
{
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0)
            return line.substr(start);
    }
    return std::string();
}

std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char x) { return std::tolower(x); });
    return text;
}

// A tagged, marked sound of each rate exported by a script, and by a batch,
// to Opus: 48 kHz of the same length, tags under the names other programs
// read, and chapters, as opusinfo, ffprobe and mutagen-inspect see them.
TEST_F(LaunchScripts, OpusExportsFromEveryRateKeepTagsAndChapters)
{
    for (const char* tool : {"opusinfo", "ffprobe", "mutagen-inspect"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    struct Case {
        const char* name;
        int rate;
        int channels;
    } cases[] = {{"44.1 kHz", 44100, 2}, {"22.05 kHz mono", 22050, 1}, {"96 kHz", 96000, 2}, {"48 kHz", 48000, 2}};
    std::string script = "(define (export node path settings)\n"
                         "  (let ((failure (sound-effect-export-sound node path settings)))\n"
                         "    (when failure (error \"export failed\" path failure))))\n";
    for (const Case& c : cases) {
        const std::string tone = files_ / (std::to_string(c.rate) + ".wav");
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels),
                                       "-b", "16", tone, "synth", "3", "sine", "440"}), "");
        script += "(export (sound-effect-add-markers (sound-effect-update-metadata (load-file-effect \"" + tone +
                  "\" #t) '((title . \"Harbour\") (artist . \"The Gulls\") (album . \"Tides\") (year . \"1987\")"
                  " (genre . \"Folk\") (comments . \"At dawn\") (track . 4) (track-count . 12)))"
                  " '((" + std::to_string(c.rate) + " . \"Intro\") (" + std::to_string(2 * c.rate) +
                  " . \"Verse\"))) \"" + tone + ".opus\" '(opus (bitrate . 96)))\n";
    }
    PNTest::WriteFile(files_ / "opus.scm", script);
    const PNTest::ToolResult result = Run({"--script", files_ / "opus.scm"});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    // A batch from 44.1 kHz too.
    const std::string batch = files_ / "opus.pnbatch";
    PNTest::WriteFile(batch, "(batch (name \"opus\") (format opus (bitrate . 64)))\n");
    const PNTest::ToolResult batched = Run({"--run-batch", batch, files_ / "44100.wav"});
    ASSERT_EQ(batched.exitCode, 0) << batched.out;
    const std::string batchOutput = files_ / "44100-opus.opus";
    const std::string batchInfo = PNTest::RunTool({"opusinfo", batchOutput}).out;
    EXPECT_NE(batchInfo.find("Playback length: 0m:03.000s"), std::string::npos) << batchInfo;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = files_ / (std::to_string(c.rate) + ".wav.opus");
        const PNTest::ToolResult info = PNTest::RunTool({"opusinfo", path});
        EXPECT_EQ(info.exitCode, 0) << info.out;
        EXPECT_NE(info.out.find("Playback length: 0m:03.000s"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Channels: " + std::to_string(c.channels)), std::string::npos) << info.out;
        const std::string probe = PNTest::RunTool({"ffprobe", "-v", "error", "-show_format", "-show_streams",
                                                   "-show_chapters", path}).out;
        for (const char* line : {"sample_rate=48000", "TAG:TITLE=Harbour", "TAG:ARTIST=The Gulls", "TAG:ALBUM=Tides",
                                 "TAG:DATE=1987", "TAG:GENRE=Folk", "TAG:COMMENT=At dawn", "TAG:track=4",
                                 "TAG:TRACKTOTAL=12", "start_time=1.000000", "TAG:title=Intro",
                                 "start_time=2.000000", "TAG:title=Verse"})
            EXPECT_NE(probe.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << probe;
        const std::string tags = PNTest::RunTool({"mutagen-inspect", path}).out;
        for (const char* line : {"DATE=1987", "COMMENT=At dawn", "TRACKNUMBER=4", "TRACKTOTAL=12",
                                 "chapter001=00:00:01.000", "chapter002name=Verse"})
            EXPECT_EQ(LineStartingWith(tags, line), line) << tags;
    }
}

// Files other programs tagged are read with every tag, chapter and the
// front cover, and exported again with them, as the tools that made them
// read the results: opusenc's comments, chapters and picture; metaflac's
// whole date, total, two artists and two pictures (back, then front);
// vorbiscomment's picture.
TEST_F(LaunchScripts, TaggedFilesOfOtherProgramsKeepTheirTagsChaptersAndFrontCover)
{
    for (const char* tool : {"opusenc", "oggenc", "vorbiscomment", "flac", "metaflac", "mutagen-inspect", "ffmpeg"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    const std::string tone = files_ / "tone.wav", front = files_ / "front.png", back = files_ / "back.jpg";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "3", "sine",
                                   "440"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                   "testsrc=size=32x24:rate=1", "-frames:v", "1", front}), "");
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=red:size=16x16",
                                   "-frames:v", "1", back}), "");
    const std::string frontBytes = PNTest::ReadFile(front);

    const std::string opus = files_ / "made.opus";
    ASSERT_EQ(PNTest::MakeFixture({"opusenc", "--quiet", "--title", "Opus Title", "--artist", "Alpha", "--artist",
                                   "Beta", "--date", "2003-07-01", "--comment", "TRACKNUMBER=4", "--comment",
                                   "TRACKTOTAL=12", "--comment", "COMMENT=From opusenc", "--comment",
                                   "CHAPTER001=00:00:01.000", "--comment", "CHAPTER001NAME=One", "--picture",
                                   "4||||" + back, "--picture", "3||||" + front, tone, opus}), "");
    const std::string flac = files_ / "made.flac";
    ASSERT_EQ(PNTest::MakeFixture({"flac", "-s", "-f", "-o", flac, tone}), "");
    ASSERT_EQ(PNTest::MakeFixture({"metaflac", "--set-tag=TITLE=FLAC Title", "--set-tag=ARTIST=Alpha",
                                   "--set-tag=ARTIST=Beta", "--set-tag=DATE=2003-07-01", "--set-tag=TRACKNUMBER=4",
                                   "--set-tag=TRACKTOTAL=12", "--set-tag=COMMENT=From metaflac",
                                   "--set-tag=CHAPTER001=00:00:01.000", "--set-tag=CHAPTER001NAME=One",
                                   "--import-picture-from=4||||" + back, "--import-picture-from=3||||" + front, flac}),
              "");
    // The Ogg Vorbis file gets opusenc's picture comment as vorbiscomment
    // writes any comment.
    const std::string ogg = files_ / "made.ogg";
    ASSERT_EQ(PNTest::MakeFixture({"oggenc", "-Q", "-o", ogg, tone}), "");
    const std::string pictureComment =
        LineStartingWith(PNTest::RunTool({"mutagen-inspect", opus}).out, "METADATA_BLOCK_PICTURE=AAAAAw");
    ASSERT_FALSE(pictureComment.empty());
    ASSERT_EQ(PNTest::MakeFixture({"vorbiscomment",
                                   "-w",
                                   "-t",
                                   "TITLE=Ogg Title",
                                   "-t",
                                   "ARTIST=Alpha",
                                   "-t",
                                   "ARTIST=Beta",
                                   "-t",
                                   "DATE=2003-07-01",
                                   "-t",
                                   "TRACKNUMBER=4",
                                   "-t",
                                   "TOTALTRACKS=12",
                                   "-t",
                                   "COMMENT=From vorbiscomment",
                                   "-t",
                                   "CHAPTER001=00:00:01.000",
                                   "-t",
                                   "CHAPTER001NAME=One",
                                   "-t",
                                   pictureComment,
                                   ogg}),
              "");

    struct Case {
        const char* name;
        std::string input;
        const char* title;
        const char* comment;
        bool backCover; // besides the front cover
    } cases[] = {{"opusenc", opus, "Opus Title", "From opusenc", true},
                 {"metaflac", flac, "FLAC Title", "From metaflac", true},
                 {"vorbiscomment", ogg, "Ogg Title", "From vorbiscomment", false}};
    std::string script = "(define (export node path settings)\n"
                         "  (let ((failure (sound-effect-export-sound node path settings)))\n"
                         "    (when failure (error \"export failed\" path failure))))\n"
                         "(define (show name node)\n"
                         "  (let ((tags (sound-effect-get-metadata node)))\n"
                         "    (format #t \"~a: ~s ~s ~s ~s ~s ~s ~s ~s~%\" name (assq-ref tags 'title)\n"
                         "            (assq-ref tags 'artist) (assq-ref tags 'year) (assq-ref tags 'comments)\n"
                         "            (assq-ref tags 'track) (assq-ref tags 'track-count)\n"
                         "            (map cdr (sound-effect-list-markers node)) (not (not (assq-ref tags 'artwork))))))\n";
    for (const Case& c : cases)
        script += "(let ((node (load-file-effect \"" + c.input + "\" #t)))\n  (show \"" + c.name +
                  "\" node)\n  (for-each (lambda (target) (export node (string-append \"" + c.input +
                  ".\" (car target)) (cdr target)))\n"
                  "            '((\"flac\" . (flac (bit-depth . 16))) (\"mp3\" . (mp3 (bitrate . 128)))\n"
                  "              (\"opus\" . (opus (bitrate . 96))) (\"ogg\" . (ogg (vbr . #t) (vbr-quality . 4))))))\n";
    PNTest::WriteFile(files_ / "tagged.scm", script);
    const PNTest::ToolResult result = Run({"--script", files_ / "tagged.scm"});
    ASSERT_EQ(result.exitCode, 0) << result.out;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the program read: both artists, the whole date, the
        // comment, the track and total, the chapter and a picture.
        EXPECT_NE(result.out.find(std::string(c.name) + ": \"" + c.title + "\" \"Alpha; Beta\" \"2003-07-01\" \"" +
                                  c.comment + "\" 4 12 (\"One\") #t"),
                  std::string::npos)
            << result.out;

        // FLAC: metaflac lists the comments and the front cover first, with
        // its own bytes, size and depth; a back cover the tool wrote is kept
        // after it.
        const std::string asFLAC = c.input + ".flac";
        const std::string listed = PNTest::RunTool({"metaflac", "--list", asFLAC}).out;
        // Comment names compare ignoring case: opusenc writes "title=".
        const std::string lowered = LowerCase(listed);
        for (const std::string line : {std::string("TITLE=") + c.title, std::string("ARTIST=Alpha"),
                                 std::string("ARTIST=Beta"), std::string("DATE=2003-07-01"),
                                 std::string("TRACKNUMBER=4"), std::string("COMMENT=") + c.comment,
                                 std::string("CHAPTER001NAME=One")}) {
            EXPECT_NE(lowered.find("]: " + LowerCase(line) + "\n"), std::string::npos) << line << "\n" << listed;
        }
        EXPECT_TRUE(listed.find("TRACKTOTAL=12") != std::string::npos ||
                    listed.find("TOTALTRACKS=12") != std::string::npos) << listed;
        EXPECT_NE(listed.find("type: 3 (Cover (front))"), std::string::npos) << listed;
        if (c.backCover)
            EXPECT_GT(listed.find("Cover (back)"), listed.find("type: 3 (Cover (front))")) << listed;
        EXPECT_EQ(listed.find("Cover (back)") != std::string::npos, c.backCover) << listed;
        for (const char* line : {"MIME type: image/png", "width: 32", "height: 24", "depth: 24"})
            EXPECT_NE(listed.find(line), std::string::npos) << line << "\n" << listed;
        const std::string exported = files_ / "exported.png";
        ASSERT_EQ(PNTest::RunTool({"metaflac", "--export-picture-to=" + exported, asFLAC}).exitCode, 0);
        EXPECT_EQ(PNTest::ReadFile(exported), frontBytes);

        // MP3: the date, the total, both artists and the front cover's bytes.
        const std::string mp3 = PNTest::RunTool({"mutagen-inspect", c.input + ".mp3"}).out;
        EXPECT_EQ(LineStartingWith(mp3, "TDRC="), "TDRC=2003-07-01") << mp3;
        EXPECT_EQ(LineStartingWith(mp3, "TRCK="), "TRCK=4/12") << mp3;
        const std::string artist = LineStartingWith(mp3, "TPE1=");
        EXPECT_TRUE(artist.find("Alpha") != std::string::npos && artist.find("Beta") != std::string::npos) << mp3;
        EXPECT_NE(LineStartingWith(mp3, "APIC=").find("(image/png, " + std::to_string(frontBytes.size()) + " bytes)"),
                  std::string::npos) << mp3;

        // Opus and Ogg Vorbis: every value, and the front cover as a picture comment.
        for (const char* extension : {".opus", ".ogg"}) {
            const std::string comments = PNTest::RunTool({"mutagen-inspect", c.input + extension}).out;
            for (const std::string line : {std::string("TITLE=") + c.title, std::string("ARTIST=Alpha"),
                                           std::string("ARTIST=Beta"), std::string("DATE=2003-07-01"),
                                           std::string("TRACKNUMBER=4"), std::string("COMMENT=") + c.comment,
                                           std::string("chapter001name=One")})
                EXPECT_EQ(LineStartingWith(LowerCase(comments), LowerCase(line)), LowerCase(line))
                    << extension << "\n" << comments;
            EXPECT_FALSE(LineStartingWith(comments, "METADATA_BLOCK_PICTURE=AAAAAw").empty()) << comments;
        }
        const std::string info = PNTest::RunTool({"opusinfo", c.input + ".opus"}).out;
        EXPECT_NE(info.find("METADATA_BLOCK_PICTURE=3|image/png||32x24x24|<" + std::to_string(frontBytes.size()) +
                            " bytes of image data>"),
                  std::string::npos) << info;
    }
}

// A cover larger than an Ogg page (its comment spans several pages) comes
// back whole from an Opus export: opusinfo reads the file without complaint
// and the FLAC exported from that Opus file holds the picture's own bytes.
TEST_F(LaunchScripts, AnOpusCoverLargerThanAPageComesBackWhole)
{
    for (const char* tool : {"opusinfo", "ffmpeg", "flac", "metaflac"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    const std::string tone = files_ / "tone.wav", cover = files_ / "cover.png", flac = files_ / "covered.flac";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "2", "sine",
                                   "440"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "mandelbrot=size=640x480",
                                   "-frames:v", "1", cover}), "");
    const std::string coverBytes = PNTest::ReadFile(cover);
    ASSERT_GT(coverBytes.size(), 3u * 65025u / 4u) << "the cover fits one page";
    ASSERT_EQ(PNTest::MakeFixture({"flac", "-s", "-f", "-o", flac, tone}), "");
    ASSERT_EQ(PNTest::MakeFixture({"metaflac", "--import-picture-from=3||||" + cover, flac}), "");
    const std::string opus = files_ / "covered.opus", back = files_ / "back.flac";
    PNTest::WriteFile(files_ / "cover.scm",
                      "(define (export node path settings)\n"
                      "  (let ((failure (sound-effect-export-sound node path settings)))\n"
                      "    (when failure (error \"export failed\" path failure))))\n"
                      "(export (load-file-effect \"" + flac + "\" #t) \"" + opus + "\" '(opus (bitrate . 64)))\n"
                      "(export (load-file-effect \"" + opus + "\" #t) \"" + back + "\" '(flac (bit-depth . 16)))\n");
    const PNTest::ToolResult result = Run({"--script", files_ / "cover.scm"});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    PNTest::ToolOptions withErrors;
    withErrors.errorsToOutput = true;
    const PNTest::ToolResult info = PNTest::RunToolWith({"opusinfo", opus}, withErrors);
    EXPECT_EQ(info.exitCode, 0) << info.out;
    EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("METADATA_BLOCK_PICTURE=3|image/png||640x480x24|<" + std::to_string(coverBytes.size()) +
                            " bytes of image data>"),
              std::string::npos) << info.out;
    const std::string exported = files_ / "exported.png";
    ASSERT_EQ(PNTest::RunTool({"metaflac", "--export-picture-to=" + exported, back}).exitCode, 0);
    EXPECT_EQ(PNTest::ReadFile(exported), coverBytes);
}

TEST_F(LaunchScripts, ScriptedPitchShiftAndSectionNormalisingMatchOutsideTools)
{
    if (!PNTest::HaveTool("aubioonset") || !PNTest::HaveTool("rubberband")) {
        GTEST_SKIP() << "aubioonset and rubberband are needed";
    }
    const std::string burst = files_ / "burst.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-r", "44100", "-n", "-r", "44100", "-c", "1", "-b", "16", burst, "synth",
                                   "1", "sine", "440", "gain", "-6", "pad", "44109s", "1"}), "");
    ASSERT_EQ(Soxi("-s", burst), "132309\n");
    // A loud half and a quiet one.
    const std::string loud = files_ / "loud.wav", quiet = files_ / "quiet.wav", two = files_ / "two.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-r", "48000", "-n", "-r", "48000", "-c", "1", "-b", "16", loud, "synth",
                                   "1", "sine", "440", "gain", "-6"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-r", "48000", "-n", "-r", "48000", "-c", "1", "-b", "16", quiet, "synth",
                                   "1", "pinknoise", "gain", "-40"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"sox", loud, quiet, two}), "");
    const std::string shifted = files_ / "shifted.wav", slowed = files_ / "slowed.wav", levelled = files_ / "levelled.wav";
    const std::string script = files_ / "effects.scm";
    PNTest::WriteFile(script, "(define (export node path)\n"
                              "  (let ((failure (sound-effect-export-sound node path '(wave (bit-depth . 32) (floating-point . #t)))))\n"
                              "    (when failure (error \"export failed\" failure))))\n"
                              "(let ((burst (load-file-effect \"" + burst + "\" #t)))\n"
                              "  (export (dirac-effect burst 1.0 1200.0 0.0 3 1) \"" + shifted + "\")\n"
                              "  (export (dirac-effect burst 0.5 1200.0 0.0 3 1) \"" + slowed + "\"))\n"
                              "(let* ((two (load-file-effect \"" + two + "\" #t))\n"
                              "       (marked (sound-effect-add-markers two '((48000 . \"half\") (120000 . \"past the end\")))))\n"
                              "  (export (normalize-effect marked (expt 10.0 -1.0) 'rms #f #f #f #f #f #t) \"" + levelled + "\"))\n");
    const PNTest::ToolResult result = Run({"--script", script});
    ASSERT_EQ(result.exitCode, 0) << result.out;

    const double inputOnset = FirstOnset(burst);
    ASSERT_GT(inputOnset, 0.5);
    struct Case {
        const char* name;
        std::string ours;
        double time;
    } cases[] = {{"an octave up", shifted, 1}, {"an octave up at half speed", slowed, 2}};
    for (const Case& c : cases) {
        const std::string theirs = files_ / "theirs.wav";
        ASSERT_EQ(PNTest::MakeFixture({"rubberband", "-q", "--fine", "-t", std::to_string(c.time), "-f", "2", burst,
                                       theirs}), "");
        // The burst starts at frame 44109; the detector's lag is the same in every file.
        const double expected = inputOnset + (c.time - 1) * 44109 / 44100.0;
        const double ourOnset = FirstOnset(c.ours), theirOnset = FirstOnset(theirs);
        ASSERT_GT(ourOnset, 0) << c.name;
        EXPECT_LE(std::fabs(ourOnset - expected), std::fabs(theirOnset - expected) + 256 / 44100.0)
            << c.name << ": ours at " << ourOnset << " s, rubberband's at " << theirOnset << " s, expected "
            << expected << " s";
    }
    EXPECT_EQ(Soxi("-s", levelled), "96000\n");
    EXPECT_NEAR(SectionStat(levelled, "0", "1", "RMS lev dB"), -20.0, 0.05) << "first section";
    EXPECT_NEAR(SectionStat(levelled, "1", "2", "RMS lev dB"), -20.0, 0.05) << "second section";
}

// A script stretches two tones by 1.25 and by 2 at an unchanged pitch: the
// result holds the rubberband tool's own output with the same engine and
// mode, the tool's 16-bit rounding apart, sample for sample (sox mixes one
// with the other inverted).
TEST_F(LaunchScripts, ScriptedStretchAtUnchangedPitchIsTheRubberbandTools)
{
    if (!PNTest::HaveTool("rubberband")) {
        GTEST_SKIP() << "rubberband is needed";
    }
    const std::string input = files_ / "tones.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", input, "synth", "4",
                                   "sine", "440", "sine", "200-3000", "gain", "-6"}), "");
    struct Case {
        const char* speed;
        const char* time;
        const char* frames;
    } cases[] = {{"0.8", "1.25", "240000\n"}, {"0.5", "2", "384000\n"}};
    for (const Case& c : cases) {
        const std::string ours = files_ / (std::string("ours-") + c.time + ".wav");
        const std::string theirs = files_ / (std::string("theirs-") + c.time + ".wav");
        const std::string script = files_ / "stretch.scm";
        PNTest::WriteFile(script, "(let ((failure (sound-effect-export-sound (dirac-effect (load-file-effect \"" +
                                      input + "\" #t) " + c.speed + " 0.0 0.0 3 1) \"" + ours +
                                      "\" '(wave (bit-depth . 32) (floating-point . #t)))))\n"
                                      "  (when failure (error \"export failed\" failure)))\n");
        const PNTest::ToolResult result = Run({"--script", script});
        ASSERT_EQ(result.exitCode, 0) << c.time << ": " << result.out;
        ASSERT_EQ(PNTest::MakeFixture({"rubberband", "-q", "-R", "-3", "-t", c.time, input, theirs}), "");
        EXPECT_EQ(Soxi("-s", ours), c.frames) << c.time;
        EXPECT_EQ(Soxi("-s", theirs), c.frames) << c.time;
        const std::string difference = files_ / "difference.wav";
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-m", "-v", "1", ours, "-v", "-1", theirs, "-b", "32", "-e",
                                       "floating-point", difference}), "");
        // Two steps of the tool's 16-bit output: it scales by 32767 where sox reads by 32768.
        EXPECT_LE(SectionStat(difference, "0", "8", "Pk lev dB"), -84.2) << c.time;
        EXPECT_LE(SectionStat(difference, "0", "8", "RMS lev dB"), -90.0) << c.time;
    }
}

// A pitch-and-speed edit saved with the SoundTouch engine and restored by a
// script, at half speed an octave up: nothing loud comes ahead of the burst
// (by the samples ffmpeg decodes) earlier than in the same edit rendered by
// the Rubber Band engine (a full-level fragment came 48 ms early).
TEST_F(LaunchScripts, RestoredSoundTouchEditsStartTheirOnsetsOnTime)
{
    // The first sample above a tenth of the burst's level, in seconds.
    const auto firstLoud = [](const std::string& path) {
        const std::vector<float> samples = FFmpegSamples(path);
        for (size_t i = 0; i < samples.size(); ++i)
            if (std::fabs(samples[i]) > 0.05f)
                return double(i) / 44100.0;
        return -1.0;
    };
    const std::string burst = files_ / "burst.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-r", "44100", "-n", "-r", "44100", "-c", "1", "-b", "16", burst, "synth",
                                   "1", "sine", "440", "gain", "-6", "pad", "44109s", "1"}), "");
    struct Case {
        const char* name;
        const char* cents;
    } cases[] = {{"an octave up at half speed", "1200.0"}, {"at half speed", "0.0"}};
    for (const Case& c : cases) {
        const std::string fresh = files_ / "fresh.wav", restored = files_ / "restored.wav";
        const std::string script = files_ / "restore.scm";
        PNTest::WriteFile(script, "(define (export-or-fail node path)\n"
                                  "  (let ((failure (sound-effect-export-sound node path '(wave (bit-depth . 16)))))\n"
                                  "    (when failure (error \"export failed:\" failure))))\n"
                                  "(let* ((burst (load-file-effect \"" + burst + "\" #t))\n"
                                      "       (node (dirac-effect burst 0.5 " + c.cents + " 0.0 3 1))\n"
                                      // Without the fresh edit's cache file: restored, it renders anew.
                                      "       (saved (filter-map (lambda (entry)\n"
                                      "                            (case (car entry)\n"
                                      "                              ((ps-engine) '(ps-engine . \"soundtouch\"))\n"
                                      "                              ((cache-file) #f)\n"
                                      "                              (else entry)))\n"
                                      "                          (sound-effect-serialize node))))\n"
                                      "  (export-or-fail node \"" + fresh + "\")\n"
                                      "  (export-or-fail (deserialize-effect saved (list burst)) \"" + restored + "\"))\n");
        const PNTest::ToolResult result = Run({"--script", script});
        ASSERT_EQ(result.exitCode, 0) << c.name << ": " << result.out;
        const double freshOnset = firstLoud(fresh), restoredOnset = firstLoud(restored);
        ASSERT_GT(freshOnset, 1.9) << c.name;
        EXPECT_GE(restoredOnset, freshOnset - 0.005)
            << c.name << ": the restored edit's onset at " << restoredOnset << " s, the fresh one's at " << freshOnset;
    }
}

// What ffmpeg's ebur128 filter sums up a file with: integrated loudness
// (LUFS) and true peak (dBTP).
std::pair<double, double> Ebur128(const std::string& path)
{
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    const std::string out = RunToolWith({"ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af", "ebur128=peak=true",
                                         "-f", "null", "-"},
                                        options)
                                .out;
    const size_t summary = out.rfind("Summary:");
    std::istringstream lines(summary == std::string::npos ? std::string() : out.substr(summary));
    double loudness = 1000, peak = 1000;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "I:")
            words >> loudness;
        else if (key == "Peak:")
            words >> peak;
    }
    return {loudness, peak};
}

// Normalising to -16 LUFS through the Normalize entry with its defaults: a
// podcast-like file whose -1.3 dBFS peaks leave no room stops at the -1 dBTP
// ceiling (by ffmpeg's true-peak meter) with no sample at full scale (sox), and
// comes out no louder than asked; one with room reaches -16 LUFS.
TEST_F(LaunchScripts, LoudnessNormalisingKeepsUnderTheTruePeakCeiling)
{
    const std::string noise = files_ / "noise.wav", burst = files_ / "burst.wav", podcast = files_ / "podcast.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-R", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", noise, "synth", "8",
                                   "pinknoise", "gain", "-n", "-12"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", burst, "synth", "0.05",
                                   "sine", "1000", "gain", "-n", "-1.5", "pad", "4", "3.95"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-m", noise, burst, podcast, "gain", "-n", "-1.3"}), "");
    ASSERT_LT(Ebur128(podcast).first, -19.0) << "the podcast needs more than its peaks allow";
    struct Case {
        const char* name;
        std::string input;
        bool roomToSpare;
    } cases[] = {{"peaks in the way", podcast, false}, {"room to spare", noise, true}};
    for (const Case& c : cases) {
        const std::string output = files_ / "normalised.wav", script = files_ / "normalise.scm";
        PNTest::WriteFile(script, "(let* ((node (load-file-effect \"" + c.input + "\" #t))\n"
                                  "       (made (effect-node (effect-entry-by-id 'normalize) '((level . -16.0) (mode . lufs))\n"
                                  "                          node (new-selection) 0))\n"
                                  "       (failure (sound-effect-export-sound made \"" + output + "\" '(wave (bit-depth . 16)))))\n"
                                  "  (when failure (error \"export failed\" failure)))\n");
        const PNTest::ToolResult result = Run({"--script", script});
        ASSERT_EQ(result.exitCode, 0) << c.name << ": " << result.out;
        const auto [loudness, truePeak] = Ebur128(output);
        // ffmpeg's meter reads a tenth of a dB; the ceiling is ours to keep.
        EXPECT_LE(truePeak, -0.9) << c.name;
        EXPECT_LT(SectionStat(output, "0", "8", "Pk lev dB"), -0.9) << c.name << ": samples reach full scale";
        if (c.roomToSpare) {
            EXPECT_NEAR(loudness, -16.0, 0.2) << c.name;
        } else {
            EXPECT_LT(loudness, -16.5) << c.name;
        }
    }
}

// A batch whose gain takes a tone past full scale writes its file and says
// so on the standard error, with the count of samples at full scale; a gain
// that stays under it says nothing.
TEST_F(LaunchScripts, BatchGainPastFullScaleSaysItClips)
{
    struct Case {
        const char* level;
        bool clips;
    } cases[] = {{"-3", true}, {"-12", false}};
    for (const Case& c : cases) {
        const std::string input = files_ / "tone.wav";
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-b", "16", "-c", "1", input, "synth", "1",
                                       "sine", "440", "gain", c.level}), "");
        const std::string batch = files_ / "louder.pnbatch";
        PNTest::WriteFile(batch, "(batch (name \"louder\") (effects (gain 6)) (format wave (bit-depth . 16)))\n");
        const PNTest::ToolResult result = Run({"--run-batch", batch, input});
        ASSERT_EQ(result.exitCode, 0) << result.out;
        const std::string output = files_ / "tone-louder.wav";
        EXPECT_EQ(Soxi("-s", output), "44100\n") << c.level;
        const bool said = result.out.find("run-batch: " + output + ": the result clips: ") != std::string::npos;
        EXPECT_EQ(said, c.clips) << c.level << ":\n" << result.out;
        // sox sees the clipped samples where the line says there are some.
        EXPECT_EQ(SectionStat(output, "0", "1", "Pk lev dB") > -0.01, c.clips) << c.level;
    }
}

// Every sample of a file as sox reads it, in the file's own encoding.
std::string RawSamples(const std::string& path)
{
    return PNTest::RunToolQuietly({"sox", path, "-t", "raw", "-"}).out;
}

// Procedures for the scripts below: `report-cache-bytes` prints the bytes of
// the cache files in the run's session folder (where a copy of an opened
// file would go), `export-or-fail` ends the run with an error when an export
// to 24-bit WAV fails.
const char* const kInPlaceHelpers =
    "(use-modules (ice-9 ftw))\n"
    "(define (report-cache-bytes)\n"
    "  (format #t \"cache-bytes ~a~%\"\n"
    "          (apply + (map (lambda (name) (stat:size (stat (string-append (session-folder) \"/\" name))))\n"
    "                        (scandir (session-folder) (lambda (name) (string-prefix? \"SoundCache\" name)))))))\n"
    "(define (export-or-fail node path)\n"
    "  (let ((failure (sound-effect-export-sound node path '(wave (bit-depth . 24)))))\n"
    "    (when failure (error \"export failed:\" failure))))\n";

long long CacheBytes(const std::string& out)
{
    const size_t at = out.find("cache-bytes ");
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + 12));
}

// A script run reads a lossless file where it lies: the export of an
// unedited 24-bit WAV or AIFF (16-bit AIFC and AIFF as well), and of a FLAC file, holds what sox and flac
// decode from them, and no copy of the sound went into the cache meanwhile.
// An MP3 still goes through the cache: it holds a float copy of every frame.
TEST_F(LaunchScripts, ScriptRunsReadLosslessFilesWhereTheyLie)
{
    if (!PNTest::HaveTool("flac") || !PNTest::HaveTool("lame")) {
        GTEST_SKIP() << "flac and lame are needed";
    }
    const std::string wav = files_ / "source.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "24", wav, "synth", "3", "sine",
                                   "300-3000", "pinknoise", "gain", "-6"}), "");
    const std::string flac = files_ / "source.flac", flacDecoded = files_ / "flac-decoded.wav";
    const std::string mp3 = files_ / "source.mp3", aiff = files_ / "source.aiff";
    ASSERT_EQ(PNTest::MakeFixture({"sox", wav, aiff}), "");
    // 16-bit AIFC with little-endian samples, and AIFF with a tag chunk after
    // the sound, each beside sox's decoding of it at 24 bits.
    const std::string sowt = files_ / "sowt.aifc", tagged = files_ / "tagged.aif";
    const std::string sowtDecoded = files_ / "sowt-decoded.wav", taggedDecoded = files_ / "tagged-decoded.wav";
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-c:a", "pcm_s16le", sowt}), "");
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-c:a", "pcm_s16be", "-write_id3v2",
                                   "1", "-metadata", "title=After the sound", tagged}),
              "");
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", sowt, "-b", "24", sowtDecoded}), "");
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", tagged, "-b", "24", taggedDecoded}), "");
    ASSERT_EQ(PNTest::MakeFixture({"flac", "-s", "-f", "-o", flac, wav}), "");
    ASSERT_EQ(PNTest::MakeFixture({"flac", "-s", "-d", "-f", "-o", flacDecoded, flac}), "");
    ASSERT_EQ(PNTest::MakeFixture({"lame", "--quiet", "-b", "192", wav, mp3}), "");
    const long long floatCopy = 3LL * 48000 * 2 * 4;

    struct Case {
        const char* name;
        std::string input;
        std::string oracle; // the file whose samples the export must hold, or "" for none
        bool copied;        // whether a float copy goes into the cache
    } cases[] = {
        {"24-bit WAV", wav, wav, false},
        {"24-bit AIFF", aiff, wav, false},
        {"16-bit little-endian AIFC", sowt, sowtDecoded, false},
        {"16-bit AIFF with a chunk after the sound", tagged, taggedDecoded, false},
        {"FLAC", flac, flacDecoded, false},
        {"MP3", mp3, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = files_ / "exported.wav";
        std::remove(output.c_str());
        const std::string script = files_ / "in-place.scm";
        PNTest::WriteFile(script, std::string(kInPlaceHelpers) + "(let ((node (load-file-effect \"" + c.input +
                                      "\" #t)))\n"
                                      "  (sound-effect-finish-processing node)\n"
                                      "  (report-cache-bytes)\n"
                                      "  (export-or-fail node \"" + output + "\"))\n");
        const PNTest::ToolResult result = Run({"--script", script});
        ASSERT_EQ(result.exitCode, 0) << result.out;
        const long long cached = CacheBytes(result.out);
        if (c.copied) {
            EXPECT_GE(cached, floatCopy * 99 / 100) << result.out;
        } else {
            EXPECT_EQ(cached, 0) << result.out;
        }
        EXPECT_EQ(Soxi("-b", output), "24\n");
        if (!c.oracle.empty()) {
            const std::string expected = RawSamples(c.oracle);
            ASSERT_EQ(expected.size(), 3u * 48000 * 2 * 3);
            EXPECT_TRUE(RawSamples(output) == expected) << "the samples differ from " << c.oracle;
        }
    }
}

// The chunks of a RIFF or FORM file as (identifier, body), in file order.
std::vector<std::pair<std::string, std::string>> FileChunks(const std::string& path)
{
    const std::string file = PNTest::ReadFile(path);
    std::vector<std::pair<std::string, std::string>> chunks;
    const bool big = file.compare(0, 4, "FORM") == 0;
    for (size_t at = 12; at + 8 <= file.size();) {
        const auto* s = reinterpret_cast<const unsigned char*>(file.data() + at + 4);
        const uint64_t size = big ? (uint64_t(s[0]) << 24 | s[1] << 16 | s[2] << 8 | s[3])
                                  : (uint64_t(s[3]) << 24 | s[2] << 16 | s[1] << 8 | s[0]);
        chunks.emplace_back(file.substr(at, 4), file.substr(at + 8, size));
        at += 8 + size + (size & 1);
    }
    return chunks;
}

std::string ChunkBody(const std::string& path, const std::string& id)
{
    for (const auto& [chunk, body] : FileChunks(path))
        if (chunk == id)
            return body;
    return {};
}

unsigned LE(const std::string& bytes, size_t at, int count)
{
    unsigned value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | (at + size_t(i) < bytes.size() ? uint8_t(bytes[at + size_t(i)]) : 0u);
    return value;
}

std::string ProbeValue(const std::string& path, const std::string& entry)
{
    std::string out = PNTest::RunTool({"ffprobe", "-v", "error", "-show_entries", entry, "-of", "default=nw=1:nk=1",
                                       path})
                          .out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A script that opens each source and exports it as told, ending in an
// error when an export fails: (source output format) triples.
std::string ExportScript(const std::vector<std::vector<std::string>>& exports)
{
    std::string script = "(define (export-or-fail source path format)\n"
                         "  (let* ((node (load-file-effect source #t))\n"
                         "         (failure (begin (sound-effect-finish-processing node)\n"
                         "                         (sound-effect-export-sound node path format))))\n"
                         "    (when failure (error \"export failed:\" path failure))))\n";
    for (const std::vector<std::string>& e : exports)
        script += "(export-or-fail \"" + e[0] + "\" \"" + e[1] + "\" '" + e[2] + ")\n";
    return script;
}

// A WAV export of more than two channels or more than 16 bits has the
// extensible header with the channel mask the source came with (sox's and
// ffmpeg's 5.1 differ), or the usual one for its channel count when the
// source named none; 16-bit stereo keeps the plain header. ffprobe reads the
// layout, and the samples are the source's.
TEST_F(LaunchScripts, WAVExportsKeepTheSpeakerLayout)
{
    if (!PNTest::HaveTool("ffmpeg") || !PNTest::HaveTool("ffprobe")) {
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    const std::string sox51 = files_ / "sox51.wav", side51 = files_ / "side51.wav", plain6 = files_ / "plain6.wav";
    const std::string quad = files_ / "quad.flac", st24 = files_ / "st24.wav", st16 = files_ / "st16.wav";
    const auto sox = [](std::vector<std::string> head, const std::string& path) {
        head.insert(head.begin(), {"sox", "-D", "-n", "-r", "48000"});
        head.insert(head.end(), {path, "synth", "0.5", "sine", "300-3000", "gain", "-9"});
        return PNTest::RunToolQuietly(head).exitCode;
    };
    ASSERT_EQ(sox({"-c", "6", "-b", "16"}, sox51), 0);
    ASSERT_EQ(sox({"-t", "wavpcm", "-c", "6", "-b", "16"}, plain6), 0);
    ASSERT_EQ(sox({"-c", "4", "-b", "16"}, quad), 0);
    ASSERT_EQ(sox({"-c", "2", "-b", "24"}, st24), 0);
    ASSERT_EQ(sox({"-c", "2", "-b", "16"}, st16), 0);
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.5:r=48000", "-af",
                                   "pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", side51}), "");
    ASSERT_EQ(LE(ChunkBody(sox51, "fmt "), 20, 4), 0x3Fu);
    ASSERT_EQ(LE(ChunkBody(side51, "fmt "), 20, 4), 0x60Fu);
    ASSERT_EQ(ChunkBody(plain6, "fmt ").size(), 16u);

    struct Case {
        const char* name;
        std::string source;
        const char* format;
        size_t fmtSize;
        unsigned tag, mask;
        const char* layout; // ffprobe's name; null for the source's
        bool sameSamples;
    } cases[] = {
        {"sox 5.1", sox51, "(wave (bit-depth . 16))", 40, 0xFFFE, 0x3F, "5.1", true},
        {"ffmpeg 5.1(side) at 24 bits", side51, "(wave (bit-depth . 24))", 40, 0xFFFE, 0x60F, "5.1(side)", false},
        {"ffmpeg 5.1(side) as RF64", side51, "(rf64 (bit-depth . 16))", 40, 0xFFFE, 0x60F, "5.1(side)", true},
        {"six channels with no mask", plain6, "(wave (bit-depth . 16))", 40, 0xFFFE, 0x3F, "5.1", true},
        {"four channels from FLAC", quad, "(wave (bit-depth . 16))", 40, 0xFFFE, 0x33, "quad", true},
        {"24-bit stereo", st24, "(wave (bit-depth . 24))", 40, 0xFFFE, 0x3, "stereo", true},
        {"16-bit stereo", st16, "(wave (bit-depth . 16))", 16, 1, 0, nullptr, true}, // as plain as its source
    };
    std::vector<std::vector<std::string>> exports;
    for (size_t i = 0; i < std::size(cases); ++i)
        exports.push_back({cases[i].source, files_ / ("out" + std::to_string(i) + ".wav"), cases[i].format});
    const std::string script = files_ / "layouts.scm";
    PNTest::WriteFile(script, ExportScript(exports));
    const PNTest::ToolResult result = Run({"--script", script});
    ASSERT_EQ(result.exitCode, 0) << result.out;

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string& output = exports[i][1];
        const std::string fmt = ChunkBody(output, "fmt ");
        ASSERT_EQ(fmt.size(), c.fmtSize);
        EXPECT_EQ(LE(fmt, 0, 2), c.tag);
        if (c.fmtSize == 40) {
            EXPECT_EQ(LE(fmt, 20, 4), c.mask);
            EXPECT_EQ(LE(fmt, 24, 2), 1u) << "the sub-format is not integer PCM";
        }
        EXPECT_EQ(ProbeValue(output, "stream=channel_layout"),
                  c.layout ? c.layout : ProbeValue(c.source, "stream=channel_layout"));
        EXPECT_EQ(ProbeValue(output, "stream=duration_ts"), "24000");
        if (c.sameSamples) {
            EXPECT_TRUE(RawSamples(output) == RawSamples(c.source)) << "the samples differ";
        }
    }

    // The speakers are the sound's: clearing its tags or taking another
    // file's leaves them.
    const std::string cleared = files_ / "cleared.wav", copied = files_ / "copied.wav";
    const std::string tagsScript = files_ / "tags-gone.scm";
    PNTest::WriteFile(tagsScript,
                      "(let* ((node (load-file-effect \"" + side51 + "\" #t))\n"
                      "       (other (load-file-effect \"" + st16 + "\" #t)))\n"
                      "  (sound-effect-finish-processing node)\n"
                      "  (for-each (lambda (edited path)\n"
                      "              (let ((failure (sound-effect-export-sound edited path '(wave (bit-depth . 16)))))\n"
                      "                (when failure (error \"export failed:\" path failure))))\n"
                      "            (list (sound-effect-clear-metadata node) (sound-effect-copy-metadata node other))\n"
                      "            (list \"" + cleared + "\" \"" + copied + "\")))\n");
    const PNTest::ToolResult edited = Run({"--script", tagsScript});
    ASSERT_EQ(edited.exitCode, 0) << edited.out;
    EXPECT_EQ(ProbeValue(cleared, "stream=channel_layout"), "5.1(side)");
    EXPECT_EQ(ProbeValue(copied, "stream=channel_layout"), "5.1(side)");
}

// The INFO items of a WAV file's LIST INFO chunk.
std::map<std::string, std::string> InfoItems(const std::string& path)
{
    std::map<std::string, std::string> items;
    for (const auto& [id, body] : FileChunks(path)) {
        if (id != "LIST" || body.compare(0, 4, "INFO") != 0)
            continue;
        for (size_t at = 4; at + 8 <= body.size();) {
            const unsigned size = LE(body, at + 4, 4);
            std::string text = body.substr(at + 8, size);
            items[body.substr(at, 4)] = text.substr(0, text.find('\0'));
            at += 8 + size + (size & 1);
        }
    }
    return items;
}

// Tags read from an MP3 reach other readers of the WAV and W64 exports:
// the WAV's INFO list holds album, year and track beside title and artist,
// and a W64 file carries them in its summary list, which ffprobe shows and
// the program reads back.
TEST_F(LaunchScripts, WAVAndW64ExportsCarryTheTagsOtherReadersRead)
{
    if (!PNTest::HaveTool("lame") || !PNTest::HaveTool("ffprobe")) {
        GTEST_SKIP() << "lame and ffprobe are needed";
    }
    const std::string wav = files_ / "source.wav", mp3 = files_ / "tagged.mp3";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine",
                                   "440", "gain", "-6"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"lame", "--quiet", "--id3v2-only", "--tt", "Title T", "--ta", "Artist A", "--tl",
                                   "Album L", "--ty", "1987", "--tn", "4/12", wav, mp3}), "");
    const std::string outWAV = files_ / "tags.wav", outW64 = files_ / "tags.w64";
    const std::string script = files_ / "tags.scm";
    PNTest::WriteFile(script, ExportScript({{mp3, outWAV, "(wave (bit-depth . 16))"},
                                            {mp3, outW64, "(wave64 (bit-depth . 16))"}}));
    const PNTest::ToolResult result = Run({"--script", script});
    ASSERT_EQ(result.exitCode, 0) << result.out;

    const std::map<std::string, std::string> info = InfoItems(outWAV);
    const std::map<std::string, std::string> expected = {
        {"INAM", "Title T"}, {"IART", "Artist A"}, {"IPRD", "Album L"}, {"ICRD", "1987"}, {"ITRK", "4/12"}};
    for (const auto& [key, text] : expected) {
        auto found = info.find(key);
        EXPECT_TRUE(found != info.end() && found->second == text) << key;
    }
    struct Case {
        const char* tag;
        const char* value;
    } tags[] = {{"title", "Title T"}, {"artist", "Artist A"}, {"album", "Album L"}, {"date", "1987"}, {"track", "4/12"}};
    for (const std::string& output : {outWAV, outW64}) {
        SCOPED_TRACE(output);
        for (const Case& c : tags)
            EXPECT_EQ(ProbeValue(output, std::string("format_tags=") + c.tag), c.value) << c.tag;
        EXPECT_EQ(Soxi("-s", output), Soxi("-s", outWAV));
    }
    EXPECT_EQ(ProbeValue(outW64, "format=format_name"), "w64");
    EXPECT_TRUE(RawSamples(outW64) == RawSamples(outWAV)) << "the W64 samples differ from the WAV's";

    // The program reads the W64 file's tags back.
    const std::string reread = files_ / "reread.scm";
    PNTest::WriteFile(reread, "(let ((node (load-file-effect \"" + outW64 +
                                  "\" #t)))\n"
                                  "  (sound-effect-finish-processing node)\n"
                                  "  (format #t \"tags ~s~%\" (sound-effect-get-metadata node)))\n");
    const PNTest::ToolResult back = Run({"--script", reread});
    ASSERT_EQ(back.exitCode, 0) << back.out;
    for (const char* item : {"(title . \"Title T\")", "(album . \"Album L\")", "(artist . \"Artist A\")",
                             "(year . \"1987\")", "(track . 4)", "(track-count . 12)"})
        EXPECT_NE(back.out.find(item), std::string::npos) << item << " in " << back.out;
}

// "AIFF-C" writes an AIFC file (its version chunk, samples named "NONE")
// that soxi and ffprobe read as such with the source's samples; "AIFF"
// stays plain AIFF.
TEST_F(LaunchScripts, AIFFCExportsAreAIFC)
{
    if (!PNTest::HaveTool("ffprobe")) {
        GTEST_SKIP() << "ffprobe is needed";
    }
    const std::string wav16 = files_ / "s16.wav", wav24 = files_ / "s24.wav";
    for (const auto& [path, bits] : {std::pair{wav16, "16"}, std::pair{wav24, "24"}})
        ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", bits, path, "synth", "1",
                                       "sine", "300-3000", "gain", "-6"}), "");
    struct Case {
        const char* name;
        std::string source;
        const char* format;
        const char* extension;
        const char* form;     // the FORM type and soxi's type
        const char* codec;    // ffprobe's
    } cases[] = {
        {"AIFF-C 16", wav16, "(aifc (bit-depth . 16))", "aifc", "aifc", "pcm_s16be"},
        {"AIFF-C 24", wav24, "(aifc (bit-depth . 24))", "aifc", "aifc", "pcm_s24be"},
        {"AIFF 16", wav16, "(aiff (bit-depth . 16))", "aiff", "aiff", "pcm_s16be"},
    };
    std::vector<std::vector<std::string>> exports;
    for (size_t i = 0; i < std::size(cases); ++i)
        exports.push_back({cases[i].source, files_ / ("out" + std::to_string(i) + "." + cases[i].extension),
                           cases[i].format});
    const std::string script = files_ / "aifc.scm";
    PNTest::WriteFile(script, ExportScript(exports));
    const PNTest::ToolResult result = Run({"--script", script});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string& output = exports[i][1];
        const std::string head = PNTest::ReadFile(output).substr(0, 12);
        std::string form = head.substr(8, 4);
        std::transform(form.begin(), form.end(), form.begin(), [](char ch) { return char(std::tolower(ch)); });
        EXPECT_EQ(form, c.form);
        EXPECT_EQ(Soxi("-t", output), std::string(c.form) + "\n");
        EXPECT_EQ(ProbeValue(output, "stream=codec_name"), c.codec);
        const bool aifc = std::string(c.form) == "aifc";
        EXPECT_EQ(ChunkBody(output, "FVER"), aifc ? std::string("\xA2\x80\x51\x40", 4) : std::string());
        const std::string comm = ChunkBody(output, "COMM");
        EXPECT_EQ(comm.substr(18, 4), aifc ? "NONE" : "");
        EXPECT_EQ(Soxi("-s", output), "48000\n");
        EXPECT_TRUE(RawSamples(output) == RawSamples(c.source)) << "the samples differ";
    }
}

// Appends a chunk of `size` bytes, "HEAD" first, "TAIL" last and zeros
// between (a hole, so the fixture costs no disk), and makes the RIFF or FORM
// size claim it.
void AppendLargeChunk(const std::string& path, const std::string& id, uint32_t size)
{
    std::string file = PNTest::ReadFile(path);
    const bool big = file.compare(0, 4, "FORM") == 0;
    auto put32 = [big](std::string& out, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out[at + size_t(i)] = char(value >> (big ? 24 - 8 * i : 8 * i));
    };
    std::string header = id + std::string(4, '\0');
    put32(header, 4, size);
    file += header + "HEAD";
    put32(file, 4, uint32_t(file.size() - 12 + size));
    PNTest::WriteFile(path, file);
    ASSERT_EQ(::truncate(path.c_str(), off_t(file.size() - 4 + size)), 0);
    FILE* out = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    std::fseek(out, long(file.size() - 4 + size - 4), SEEK_SET);
    std::fwrite("TAIL", 1, 4, out);
    std::fclose(out);
}

// A file whose unknown chunk is larger than its sound (200 MB) opens and
// exports in as much memory as the same file without it, and the export
// holds the chunk's bytes: the chunk is copied file to file.
TEST_F(LaunchScripts, LargeUnknownChunksCostNoMemory)
{
    constexpr uint32_t kChunk = 200u << 20;
    const std::string wav = files_ / "plain.wav", aiff = files_ / "plain.aiff";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "20", "sine",
                                   "440", "gain", "-6"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"sox", wav, aiff}), "");
    const std::string bigWAV = files_ / "big.wav", bigAIFF = files_ / "big.aiff";
    ASSERT_EQ(PNTest::MakeFixture({"cp", wav, bigWAV}), "");
    ASSERT_EQ(PNTest::MakeFixture({"cp", aiff, bigAIFF}), "");
    AppendLargeChunk(bigWAV, "zzzz", kChunk);
    AppendLargeChunk(bigAIFF, "ZZZZ", kChunk);
    ASSERT_EQ(Soxi("-s", bigWAV), Soxi("-s", wav));

    struct Case {
        const char* name;
        std::string plain, big, id, extension, format;
    } cases[] = {
        {"WAV", wav, bigWAV, "zzzz", "wav", "(wave (bit-depth . 16))"},
        {"AIFF", aiff, bigAIFF, "ZZZZ", "aiff", "(aiff (bit-depth . 16))"},
    };
    // The peak of the process's resident memory once the export is done.
    const auto peakKB = [&](const std::string& source, const std::string& output, const std::string& format) {
        const std::string script = files_ / "peak.scm";
        PNTest::WriteFile(script, "(use-modules (ice-9 rdelim))\n" +
                                      ExportScript({{source, output, format}}) +
                                      "(call-with-input-file \"/proc/self/status\"\n"
                                      "  (lambda (port)\n"
                                      "    (let loop ((line (read-line port)))\n"
                                      "      (unless (eof-object? line)\n"
                                      "        (when (string-prefix? \"VmHWM:\" line) (format #t \"~a~%\" line))\n"
                                      "        (loop (read-line port))))))\n");
        const PNTest::ToolResult result = Run({"--script", script});
        EXPECT_EQ(result.exitCode, 0) << result.out;
        const size_t at = result.out.find("VmHWM:");
        return at == std::string::npos ? -1LL : std::atoll(result.out.c_str() + at + 6);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plainOut = files_ / ("plain-out." + c.extension);
        const std::string bigOut = files_ / ("big-out." + c.extension);
        const long long without = peakKB(c.plain, plainOut, c.format);
        const long long with = peakKB(c.big, bigOut, c.format);
        ASSERT_GT(without, 0);
        ASSERT_GT(with, 0);
        EXPECT_LE(with - without, 20 * 1024) << "peak " << with << " kB against " << without << " kB";
        const std::string body = ChunkBody(bigOut, c.id);
        ASSERT_EQ(body.size(), kChunk);
        EXPECT_EQ(body.substr(0, 4), "HEAD");
        EXPECT_EQ(body.substr(kChunk - 4), "TAIL");
        EXPECT_TRUE(body == ChunkBody(c.big, c.id)) << "the chunk's bytes differ";
        EXPECT_TRUE(RawSamples(bigOut) == RawSamples(c.plain)) << "the samples differ";
    }
}

// A script's export that reads its sound once computes it on the way to the
// file: no edit's cache file is filled for it, and it writes what the same
// export writes once the edits are processed. The normalisation's scan runs
// first (sox finds the peak it aims at).
TEST_F(LaunchScripts, AnExportReadsItsEditsOnceWithoutCachingThem)
{
    if (!PNTest::HaveTool("lame")) {
        GTEST_SKIP() << "lame is needed";
    }
    const std::string wav = files_ / "source.wav", mp3 = files_ / "source.mp3";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "24", wav, "synth", "3", "sine",
                                   "300-3000", "pinknoise", "gain", "-6"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"lame", "--quiet", "-b", "192", wav, mp3}), "");
    struct Case {
        const char* name;
        const char* edit; // applied to `source`
        const char* frames;
    } cases[] = {
        {"unedited", "source", "144000\n"},
        {"amplified", "(amplify-effect source 0.5)", "144000\n"},
        {"reversed", "(reverse-effect source)", "144000\n"},
        {"resampled", "(frame-rate-convertion-effect source 44100.0)", "132300\n"},
        {"stretched", "(dirac-effect source 0.8 0.0 0.0 3 1)", "180000\n"},
        {"normalised", "(normalize-effect source (expt 10.0 -0.05) 'peak 40.0 #f #f #f #f #f)", "144000\n"},
        {"resampled and normalised",
         "(normalize-effect (frame-rate-convertion-effect source 44100.0) (expt 10.0 -0.05) 'peak 40.0 #f #f #f #f #f)",
         "132300\n"},
        // Not read in place: its decoder is read by the export alone.
        {"an MP3", "(load-file-effect mp3 #t)", nullptr},
    };
    std::string script = std::string(kInPlaceHelpers) +
                         "(define (cache-bytes) (let ((port (open-output-string)))\n"
                         "  (with-output-to-port port report-cache-bytes)\n"
                         "  (string->number (cadr (string-split (string-trim-right (get-output-string port)) #\\space)))))\n"
                         "(define source (load-file-effect \"" + wav + "\" #t))\n"
                         "(define mp3 \"" + mp3 + "\")\n"
                         "(define (both name node)\n"
                         "  (let ((before (cache-bytes)))\n"
                         "    (export-or-fail node (string-append \"" + files_.Path() + "/\" name \"-once.wav\"))\n"
                         "    (format #t \"~a cached ~a~%\" name (- (cache-bytes) before))\n"
                         "    (sound-effect-finish-processing node)\n"
                         "    (export-or-fail node (string-append \"" + files_.Path() + "/\" name \"-processed.wav\"))))\n";
    for (const Case& c : cases)
        script += std::string("(both \"") + c.name + "\" " + c.edit + ")\n";
    PNTest::WriteFile(files_ / "once.scm", script);
    const PNTest::ToolResult result = Run({"--script", files_ / "once.scm"});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(result.out.find(std::string(c.name) + " cached 0\n"), std::string::npos) << result.out;
        const std::string once = files_ / (std::string(c.name) + "-once.wav");
        const std::string processed = files_ / (std::string(c.name) + "-processed.wav");
        if (c.frames) {
            EXPECT_EQ(Soxi("-s", once), c.frames);
        }
        const std::string samples = RawSamples(once);
        EXPECT_FALSE(samples.empty());
        EXPECT_TRUE(samples == RawSamples(processed)) << "the export read once differs from the processed one";
        if (std::string(c.name).find("normalised") != std::string::npos) {
            EXPECT_NEAR(SectionStat(once, "0", "3", "Pk lev dB"), -1.0, 0.01);
        }
    }
}

// An export hands its file's bytes to the system once: a stretch is not
// written to a cache file first, and an MP3 export is not written over again
// for its tags (the bytes the process wrote, from /proc/self/io, against the
// file's size). The outputs are what ffprobe reads at the expected lengths,
// with the title and chapters a tagged export was given.
TEST_F(LaunchScripts, AnExportWritesItsFileOnce)
{
    const std::string wav = files_ / "source.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "24", wav, "synth", "20",
                                   "sine", "300-3000", "pinknoise", "gain", "-6"}), "");
    struct Case {
        const char* name;
        const char* edit; // applied to `source`
        const char* format;
        const char* seconds; // the output's length to a tenth, by ffprobe
        const char* title;   // as ffprobe reads it, with the count of chapters
        int chapters;
    } cases[] = {
        {"stretched.wav", "(dirac-effect source 0.8 0.0 0.0 3 1)", "'(wave (bit-depth . 24))", "25.0", "", 0},
        {"untagged.mp3", "source", "'(mp3 (bitrate . 192))", "20.0", "", 0},
        {"with tags.mp3",
         "(sound-effect-add-markers (sound-effect-update-metadata source '((title . \"Harbour\")"
         " (artist . \"The Gulls\") (comments . \"At dawn\"))) '((48000 . \"Intro\") (480000 . \"Verse\")))",
         "'(mp3 (bitrate . 192))", "20.0", "Harbour", 2},
    };
    std::string script = "(use-modules (ice-9 rdelim))\n"
                         "(define (written) (call-with-input-file \"/proc/self/io\" (lambda (port)\n"
                         "  (let loop ((line (read-line port)))\n"
                         "    (if (string-prefix? \"wchar:\" line) (string->number (string-trim-both (substring line 6)))\n"
                         "        (loop (read-line port)))))))\n"
                         "(define source (load-file-effect \"" + wav + "\" #t))\n"
                         "(define (export name node settings)\n"
                         "  (let* ((before (written))\n"
                         "         (failure (sound-effect-export-sound node (string-append \"" + files_.Path() +
                         "/\" name) settings)))\n"
                         "    (when failure (error \"export failed:\" failure))\n"
                         "    (format #t \"~a wrote ~a~%\" name (- (written) before))))\n";
    for (const Case& c : cases)
        script += std::string("(export \"") + c.name + "\" " + c.edit + " " + c.format + ")\n";
    PNTest::WriteFile(files_ / "once.scm", script);
    const PNTest::ToolResult result = Run({"--script", files_ / "once.scm"});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = files_ / c.name;
        const std::string told = std::string(c.name) + " wrote ";
        const size_t at = result.out.find(told);
        ASSERT_NE(at, std::string::npos) << result.out;
        const long long wrote = std::stoll(result.out.substr(at + told.size()));
        const long long size = (long long)std::filesystem::file_size(output);
        EXPECT_GE(wrote, size);
        EXPECT_LE(wrote, size + 64 * 1024) << "the export wrote more than its file";
        const PNTest::ToolResult probed = PNTest::RunTool({"ffprobe", "-v", "error", "-show_entries",
                                                           "format=duration", "-of", "csv=p=0", output});
        ASSERT_EQ(probed.exitCode, 0) << probed.out;
        EXPECT_EQ(probed.out.substr(0, std::strlen(c.seconds)), c.seconds) << probed.out;
        const PNTest::ToolResult tags = PNTest::RunTool({"ffprobe", "-v", "error", "-show_chapters",
                                                         "-show_entries", "format_tags=title", "-of", "json", output});
        ASSERT_EQ(tags.exitCode, 0) << tags.out;
        const PNTest::ToolResult title = PNTest::RunTool({"jq", "-r", ".format.tags.title // \"\""}, tags.out);
        EXPECT_EQ(title.out, std::string(c.title) + "\n") << tags.out;
        const PNTest::ToolResult chapters = PNTest::RunTool({"jq", ".chapters | length"}, tags.out);
        EXPECT_EQ(chapters.out, std::to_string(c.chapters) + "\n") << tags.out;
    }
}

// A node that reads its file where it lies holds the file it opened: an
// export over that file (a temporary sibling renamed into place) writes what
// the node read, and a node saved and restored after another file took the
// path has the opened file's sound. sox gives the expected samples.
TEST_F(LaunchScripts, FilesReadInPlaceKeepTheirSoundWhenTheirPathChanges)
{
    const std::string original = files_ / "original.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "24", original, "synth", "2",
                                   "sine", "300-3000", "pinknoise", "gain", "-6"}), "");
    const std::string reversed = files_ / "reversed.wav", other = files_ / "other.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", original, reversed, "reverse"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-b", "24", other, "synth", "1", "sine",
                                   "100"}), "");

    struct Case {
        const char* name;
        std::string script; // `path` names the opened file, `out` another
        bool writesOut;     // whether the result is in `out`, else at `path`
        std::string expected;
    } cases[] = {
        {"exported over itself", "(export-or-fail (load-file-effect path #t) path)\n", false, original},
        {"reversed over itself", "(export-or-fail (reverse-effect (load-file-effect path #t)) path)\n", false,
         reversed},
        {"saved, replaced, restored",
         "(let* ((node (load-file-effect path #t))\n"
         "       (saved (begin (sound-effect-finish-processing node) (sound-effect-serialize node))))\n"
         "  (rename-file \"" + other + "\" path)\n"
         "  (export-or-fail (deserialize-effect saved '()) out))\n",
         true, original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = files_ / "opened.wav", out = files_ / "restored.wav";
        PNTest::WriteFile(path, PNTest::ReadFile(original));
        std::remove(out.c_str());
        const std::string script = files_ / "path-changes.scm";
        PNTest::WriteFile(script, std::string(kInPlaceHelpers) + "(define path \"" + path + "\")\n(define out \"" +
                                      out + "\")\n" + c.script);
        const PNTest::ToolResult result = Run({"--script", script});
        ASSERT_EQ(result.exitCode, 0) << result.out;
        const std::string written = c.writesOut ? out : path;
        EXPECT_TRUE(RawSamples(written) == RawSamples(c.expected)) << written;
    }
    EXPECT_EQ(PNTest::FolderEntries(files_.Path()),
              (std::vector<std::string>{"opened.wav", "original.wav", "path-changes.scm", "restored.wav", "reversed.wav"}))
        << "a temporary file stayed";
}

// A file read where it lies that is cut short while the job reads it, before
// or after its overview is built, fails the job with an error that names the
// file; no output file is written, and nothing of the cut file is taken for
// silence.
TEST_F(LaunchScripts, AFileCutShortWhileReadInPlaceFailsTheJob)
{
    if (!PNTest::HaveTool("flac")) {
        GTEST_SKIP() << "flac is needed";
    }
    const std::string source = files_ / "long.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "48000", "-c", "2", "-b", "24", source, "synth", "20",
                                   "sine", "300-3000", "pinknoise", "gain", "-6"}), "");
    ASSERT_EQ(PNTest::MakeFixture({"flac", "-s", "-f", "-o", files_ / "long.flac", source}), "");
    ASSERT_EQ(PNTest::MakeFixture({"sox", source, files_ / "long.aiff"}), "");
    const std::string processed = "(sound-effect-finish-processing node)\n";
    struct Case {
        const char* name;
        const char* extension;
        std::string before; // what happens between the open and the cut
    } cases[] = {
        {"WAV cut before processing", "wav", ""},
        {"WAV cut after processing", "wav", processed},
        {"FLAC cut after processing", "flac", processed},
        {"AIFF cut after processing", "aiff", processed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = files_ / (std::string("cut.") + c.extension), output = files_ / "cut-out.wav";
        PNTest::WriteFile(input, PNTest::ReadFile(files_ / (std::string("long.") + c.extension)));
        const std::string script = files_ / "cut.scm";
        // A quarter is left: well past what a decoder buffers at opening.
        PNTest::WriteFile(script, std::string(kInPlaceHelpers) + "(define path \"" + input + "\")\n" +
                                      "(define node (load-file-effect path #t))\n" + c.before +
                                      "(truncate-file path (quotient (stat:size (stat path)) 4))\n" +
                                      "(export-or-fail node \"" + output + "\")\n");
        const PNTest::ToolResult result = Run({"--script", script});
        EXPECT_NE(result.exitCode, 0) << result.out;
        EXPECT_NE(result.out.find("Reading \"" + input + "\" failed"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("cut short"), std::string::npos) << result.out;
        EXPECT_NE(access(output.c_str(), F_OK), 0) << "the output was written";
        std::remove(input.c_str());
    }
    EXPECT_EQ(PNTest::FolderEntries(files_.Path()),
              (std::vector<std::string>{"cut.scm", "long.aiff", "long.flac", "long.wav"}))
        << "a temporary file stayed";
}

} // namespace
