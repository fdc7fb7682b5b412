#include "Program/support/ProgramSession.h"

#include "Support/ScreenGrab.h"
#include "Support/Xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sys/wait.h>
#include <unistd.h>

namespace PNTest {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

std::vector<std::string> TextLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text;
}

KeepScratchOnFailure::~KeepScratchOnFailure()
{
    // PN_TEST_KEEP keeps it after a success too, for a person to look at.
    if (testing::Test::HasFailure() || getenv("PN_TEST_KEEP")) {
        scratch_.Keep();
        std::cout << "Kept: " << scratch_.Path() << std::endl;
    }
}

EditsDriver::EditsDriver(const std::string& folder) : folder_(folder)
{
    EXPECT_EQ(MakeFixture({"mkdir", "-p", folder_}), "");
    setenv("PN_EDITS_TEST_FOLDER", folder_.c_str(), 1);
}

std::string EditsDriver::Script()
{
    return PN_SOURCE_DIR "/Tests/Scripts/windows/program/edits_driver.scm";
}

void EditsDriver::Send(const std::string& expression)
{
    ++sent_;
    const std::string base = folder_ + "/" + std::to_string(sent_);
    WriteFile(base + ".part", expression);
    // Moved into place whole: the driver must never read half an expression.
    EXPECT_EQ(MakeFixture({"mv", base + ".part", base + ".scm"}), "");
}

std::optional<std::string> EditsDriver::Answer(std::chrono::seconds limit) const
{
    const std::string path = folder_ + "/" + std::to_string(sent_) + ".out";
    if (!WaitUntil([&] { return RunToolQuietly({"test", "-e", path}).exitCode == 0; }, limit))
        return std::nullopt;
    return ReadFile(path);
}

std::ostream& operator<<(std::ostream& out, const ProgramSession::Geometry& g)
{
    return out << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

ProgramSession::ProgramSession(const std::string& folder, const Options& options)
    : folder_(folder), windowManager_(options.windowManager)
{
    for (const char* name : {"config", "data", "home", "cache"})
        EXPECT_EQ(MakeFixture({"mkdir", "-p", folder_ + "/" + name}), "");
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder_ + "/cache").c_str(), 1);
    setenv("HOME", (folder_ + "/home").c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    // No desktop services: GTK's panels would wait for them.
    setenv("GTK_USE_PORTAL", "0", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // An instance of its own: other tests' programs must not take its
    // arguments over, nor it theirs.
    setenv("PELTRANE_INSTANCE_NAME", (options.instance + "-" + std::to_string(getpid())).c_str(), 1);
    xvfb_ = StartXvfb();
    if (xvfb_ > 0 && windowManager_) {
        manager_ = StartTool({"openbox", "--sm-disable"}, OutputTo(folder_ + "/openbox.log"));
        // Running once it owns the screen: the root window then carries its check window.
        WaitUntil([] { return RunToolQuietly({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
                                std::string::npos; },
                  std::chrono::seconds(20));
    }
}

ProgramSession::~ProgramSession()
{
    Kill();
    if (manager_ > 0) {
        kill(manager_, SIGKILL);
        waitpid(manager_, nullptr, 0);
    }
    StopXvfb(xvfb_);
}

void ProgramSession::Start(const std::vector<std::string>& arguments, const std::string& program,
                           const std::string& workingFolder)
{
    Kill();
    ++starts_;
    exitCode_ = -1;
    std::vector<std::string> argv{program.empty() ? std::string(PN_BINARY_DIR "/Peltrane") : program, "--console"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ToolOptions options = OutputTo(folder_ + "/program-" + std::to_string(starts_) + ".log");
    options.folder = workingFolder;
    program_ = StartTool(argv, options);
}

std::string ProgramSession::Log() const
{
    return ReadFile(folder_ + "/program-" + std::to_string(starts_) + ".log");
}

std::string ProgramSession::AllLogs() const
{
    std::string all;
    for (int i = 1; i <= starts_; ++i)
        all += ReadFile(folder_ + "/program-" + std::to_string(i) + ".log");
    return all;
}

bool ProgramSession::Running()
{
    if (program_ <= 0)
        return false;
    int status = 0;
    if (waitpid(program_, &status, WNOHANG) != program_)
        return true;
    program_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

std::optional<int> ProgramSession::WaitForExit(std::chrono::seconds limit)
{
    // Its end may have been seen by Running already; nothing started (or
    // killed) has no status to give.
    if (!WaitUntil([&] { return !Running(); }, limit) || exitCode_ < 0)
        return std::nullopt;
    return exitCode_;
}

void ProgramSession::Kill()
{
    if (program_ > 0) {
        kill(program_, SIGKILL);
        waitpid(program_, nullptr, 0);
    }
    program_ = -1;
    exitCode_ = -1;
}

std::string ProgramSession::FindWindow(const std::string& pattern)
{
    const std::vector<std::string> ids =
        TextLines(RunToolQuietly({"xdotool", "search", "--onlyvisible", "--name", pattern}).out);
    return ids.empty() ? std::string() : ids.front();
}

std::string ProgramSession::WaitForWindow(const std::string& pattern, std::chrono::seconds limit)
{
    std::string id;
    WaitUntil([&] { return !(id = FindWindow(pattern)).empty(); }, limit);
    return id;
}

std::string ProgramSession::WindowName(const std::string& window)
{
    std::string name = RunToolQuietly({"xdotool", "getwindowname", window}).out;
    while (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

bool ProgramSession::WaitUntilTakesInput(const std::string& window, bool activate, std::chrono::seconds limit) const
{
    const auto named = [&](const std::vector<std::string>& argv) {
        const std::vector<std::string> lines = TextLines(RunToolQuietly(argv).out);
        return !lines.empty() && lines.front() == window;
    };
    return WaitUntil(
        [&] {
            // Focus given to a window not yet viewable is refused.
            if (RunToolQuietly({"xwininfo", "-id", window}).out.find("Map State: IsViewable") == std::string::npos)
                return false;
            if (activate && windowManager_)
                RunToolQuietly({"xdotool", "windowactivate", "--sync", window});
            RunToolQuietly({"xdotool", "windowfocus", "--sync", window});
            if (!named({"xdotool", "getwindowfocus"}))
                return false;
            if (activate && windowManager_ && !named({"xdotool", "getactivewindow"}))
                return false;
            return WindowPainted(window);
        },
        limit);
}

ProgramSession::Geometry ProgramSession::GeometryOf(const std::string& window)
{
    Geometry g;
    for (const std::string& line : TextLines(RunToolQuietly({"xdotool", "getwindowgeometry", "--shell", window}).out)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X")
            g.x = value;
        else if (key == "Y")
            g.y = value;
        else if (key == "WIDTH")
            g.width = value;
        else if (key == "HEIGHT")
            g.height = value;
    }
    return g;
}

ProgramSession::Geometry ProgramSession::ClientGeometry(const std::string& window)
{
    Geometry g;
    for (const std::string& line : TextLines(RunToolQuietly({"xwininfo", "-id", window}).out)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        const int value = std::atoi(line.c_str() + colon + 1);
        if (key.find("Absolute upper-left X") != std::string::npos)
            g.x = value;
        else if (key.find("Absolute upper-left Y") != std::string::npos)
            g.y = value;
        else if (key == "  Width")
            g.width = value;
        else if (key == "  Height")
            g.height = value;
    }
    return g;
}

ProgramSession::Geometry ProgramSession::SettledGeometry(const std::string& window)
{
    Geometry last = ClientGeometry(window);
    WaitUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Geometry now = ClientGeometry(window);
        const bool same = now.x == last.x && now.y == last.y && now.width == last.width &&
                          now.height == last.height && now.width > 0;
        last = now;
        return same;
    });
    return last;
}

void ProgramSession::ParkPointer()
{
    // xdotool's --sync waits for a motion, which a pointer already there never makes.
    const std::string x = std::to_string(ProgramSession::kScreenWidth - 1),
                      y = std::to_string(ProgramSession::kScreenHeight - 1);
    if (RunToolQuietly({"xdotool", "getmouselocation"}).out.rfind("x:" + x + " y:" + y + " ", 0) != 0)
        RunToolQuietly({"xdotool", "mousemove", "--sync", x, y});
}

void ProgramSession::Keys(const std::string& window, const std::vector<std::string>& keys, int delayMs, bool activate)
{
    if (activate)
        RunToolQuietly({"xdotool", "windowactivate", "--sync", window});
    RunToolQuietly({"xdotool", "windowfocus", "--sync", window});
    if (std::find(keys.begin(), keys.end(), "F10") != keys.end())
        ParkPointer();
    std::vector<std::string> argv{"xdotool", "key", "--delay", std::to_string(delayMs)};
    argv.insert(argv.end(), keys.begin(), keys.end());
    RunToolQuietly(argv);
}

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Whether the program has drawn the window `menu`: a window is on the screen
// before its content, and until then the screen shows what lay there in
// `earlier` (another menu, as like as not). False when it is gone.
bool MenuDrawn(unsigned long menu, const std::vector<uint8_t>& earlier)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const XErrorHandler previous = XSetErrorHandler(&IgnoreXError);
    XWindowAttributes a{};
    const bool known = XGetWindowAttributes(display, menu, &a) && a.map_state == IsViewable;
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    if (!known)
        return false;
    const std::vector<uint8_t> now = GrabScreen(0, 0, ProgramSession::kScreenWidth, ProgramSession::kScreenHeight);
    if (now.size() != earlier.size())
        return false;
    for (int y = std::max(a.y, 0); y < std::min(a.y + a.height, ProgramSession::kScreenHeight); ++y)
        for (int x = std::max(a.x, 0); x < std::min(a.x + a.width, ProgramSession::kScreenWidth); ++x) {
            const size_t at = (size_t(y) * ProgramSession::kScreenWidth + x) * 3;
            if (now[at] != earlier[at] || now[at + 1] != earlier[at + 1] || now[at + 2] != earlier[at + 2])
                return true;
        }
    return false;
}

} // namespace

bool ProgramSession::Menu(const std::string& window, const std::vector<std::string>& keys) const
{
    if (!WaitUntil([] { return OpenMenus().empty(); }) || !WaitUntilTakesInput(window, true))
        return false;
    std::vector<std::string> all{"F10"};
    all.insert(all.end(), keys.begin(), keys.end());
    for (const std::string& key : all) {
        const bool moves = key == "F10" || key == "Left" || key == "Right";
        const std::vector<unsigned long> before = OpenMenus();
        const std::vector<uint8_t> earlier =
            moves ? GrabScreen(0, 0, kScreenWidth, kScreenHeight) : std::vector<uint8_t>();
        if (key == "F10")
            ParkPointer();
        RunToolQuietly({"xdotool", "key", key});
        if (moves) {
            // Changed, and each menu that came up drawn.
            const bool moved = WaitUntil([&] {
                const std::vector<unsigned long> now = OpenMenus();
                if (now.empty() || now == before)
                    return false;
                for (unsigned long menu : now)
                    if (std::find(before.begin(), before.end(), menu) == before.end() && !MenuDrawn(menu, earlier))
                        return false;
                return true;
            });
            if (!moved)
                return false;
        }
    }
    return all.back() != "Return" || WaitUntil([] { return OpenMenus().empty(); });
}

bool ProgramSession::MenuFramed(const std::vector<uint8_t>& rgb, const Geometry& menu)
{
    if (menu.width < 2 || menu.height < 2 || menu.x < 0 || menu.y < 0 || menu.x + menu.width > kScreenWidth ||
        menu.y + menu.height > kScreenHeight || rgb.size() < size_t(kScreenWidth) * kScreenHeight * 3)
        return false;
    for (const int x : {menu.x, menu.x + menu.width - 1})
        for (int y = menu.y; y < menu.y + menu.height; ++y) {
            const uint8_t* p = Pixel(rgb, x, y);
            if (std::min({p[0], p[1], p[2]}) >= 232)
                return false;
        }
    return true;
}

std::string ProgramSession::OpenBarMenu(const std::string& window, int index) const
{
    if (index < 0 || !Menu(window, std::vector<std::string>(size_t(index), "Right")))
        return {};
    const std::vector<unsigned long> menus = OpenMenus();
    return menus.empty() ? std::string() : std::to_string(menus.back());
}

std::string ProgramSession::QuietTone(const std::string& folder)
{
    const std::string tone = folder + "/tone.wav";
    const std::string failure =
        MakeFixture({"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", tone, "synth", "2", "sine", "440", "gain",
                     "-12"});
    EXPECT_EQ(failure, "");
    return failure.empty() ? tone : std::string();
}

void ProgramSession::Type(const std::string& text, int delayMs)
{
    RunToolQuietly({"xdotool", "type", "--delay", std::to_string(delayMs), text});
}

void ProgramSession::Click(int x, int y, int count)
{
    RunToolQuietly({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "--repeat",
                    std::to_string(count), "--delay", "80", "1"});
}

void ProgramSession::Drag(int x1, int y1, int x2, int y2, int steps)
{
    RunToolQuietly({"xdotool", "mousemove", "--sync", std::to_string(x1), std::to_string(y1)});
    RunToolQuietly({"xdotool", "mousedown", "1"});
    for (int i = 1; i <= steps; ++i)
        RunToolQuietly({"xdotool", "mousemove", "--sync", std::to_string(x1 + (x2 - x1) * i / steps),
                        std::to_string(y1 + (y2 - y1) * i / steps)});
    RunToolQuietly({"xdotool", "mouseup", "1"});
}

bool ProgramSession::RequestClose(const std::string& window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

std::vector<unsigned long> ProgramSession::OpenMenus()
{
    std::vector<unsigned long> menus;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return menus;
    // A menu closed between the listing and the questions about it is an
    // error of the server's, which would end the test.
    const XErrorHandler previous = XSetErrorHandler(&IgnoreXError);
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom kinds[] = {XInternAtom(display, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False),
                          XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False),
                          XInternAtom(display, "_NET_WM_WINDOW_TYPE_MENU", False),
                          XInternAtom(display, "_NET_WM_WINDOW_TYPE_COMBO", False)};
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
                !attributes.override_redirect)
                continue;
            Atom actual = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, children[i], type, 0, 8, False, XA_ATOM, &actual, &format, &items, &after,
                                   &data) == Success &&
                data) {
                const Atom* atoms = reinterpret_cast<const Atom*>(data);
                for (unsigned long a = 0; a < items; ++a)
                    if (std::find(std::begin(kinds), std::end(kinds), atoms[a]) != std::end(kinds)) {
                        menus.push_back(children[i]);
                        break;
                    }
                XFree(data);
            }
        }
        if (children)
            XFree(children);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return menus;
}

bool ProgramSession::AcceptScriptQuestion(std::chrono::seconds limit) const
{
    const std::string question = WaitForWindow("^Peltrane$", limit);
    if (question.empty() || !WaitUntilTakesInput(question, true, limit))
        return false;
    // A window manager may still be moving it into place.
    const Geometry g = windowManager_ ? SettledGeometry(question) : ClientGeometry(question);
    Click(g.x + g.width * 3 / 4, g.y + g.height - 12);
    return WaitUntil(
        [&] {
            return RunToolQuietly({"xwininfo", "-id", question}).out.find("Map State: IsViewable") ==
                   std::string::npos;
        },
        limit);
}

bool ProgramSession::StartWithDriver(const std::string& document, std::chrono::seconds limit)
{
    std::vector<std::string> arguments;
    if (!document.empty())
        arguments.push_back(document);
    arguments.push_back(EditsDriver::Script());
    Start(arguments);
    if (!AcceptScriptQuestion(limit)) {
        ADD_FAILURE() << "the driver's script was not loaded at the question before it\n" << Log();
        return false;
    }
    return true;
}

std::string ProgramSession::OpenWithDriver(const std::string& document, const std::string& title,
                                           EditsDriver* driver, std::chrono::seconds limit)
{
    if (!StartWithDriver(document, limit))
        return {};
    const std::string window = WaitForWindow(title, limit);
    if (window.empty()) {
        ADD_FAILURE() << "no window titled " << title << "\n" << Log();
        return {};
    }
    if (driver && !WaitUntil(
                      [&] {
                          driver->Send("(false-if-exception (sound-effect-tree-processed (current-effect 0)))");
                          return driver->Answer(limit) == "#t";
                      },
                      limit)) {
        ADD_FAILURE() << "the sound was not read whole\n" << Log();
        return {};
    }
    return window;
}

bool ProgramSession::WaitUntilDrawn(const std::string& window, const std::string& screenshotName) const
{
    return WaitUntil([&] {
        const Geometry g = GeometryOf(window);
        if (g.width <= 0)
            return false;
        const std::vector<uint8_t> shot = Screenshot(screenshotName);
        int blue = 0;
        for (int y = g.y; y < g.y + g.height; ++y)
            blue += IsBlue(Pixel(shot, g.x + g.width / 2, y));
        return blue >= 10;
    });
}

namespace {

// The rows the path field's list shows for `typed` in `folder`, as a range:
// at least its folders and at most all its names that start with it (those
// starting with a dot only when it does), at most ten, as many as the list
// shows at once. The chooser's filter decides which files are among them.
struct Listed {
    int least = 0, most = 0;
};

Listed CompletionRows(const std::string& folder, const std::string& typed)
{
    Listed rows;
    for (const std::string& name : FolderEntries(folder))
        if (name.compare(0, typed.size(), typed) == 0 && (name[0] != '.' || typed.rfind('.', 0) == 0)) {
            ++rows.most;
            rows.least += std::filesystem::is_directory(folder + name);
        }
    return {std::min(rows.least, 10), std::min(rows.most, 10)};
}

// The rows a list of the chooser's shows in its height: 23 pixels each,
// and a border.
int ListedRows(unsigned long list)
{
    return (ProgramSession::ClientGeometry(std::to_string(list)).height - 2) / 23;
}

bool ListShows(int least, int most)
{
    const std::vector<unsigned long> lists = ProgramSession::OpenMenus();
    if (most < 2)
        return lists.empty();
    if (lists.size() != 1)
        return least < 2 && lists.empty();
    const int rows = ListedRows(lists.front());
    return rows >= std::max(least, 2) && rows <= most;
}

// Whether the program that owns the toplevel `window` answers the window
// manager's ping within `limit`. The toolkit answers it on the main thread
// among the window's other events, so an answer means that the events sent
// before it, the window's mapping and first paint among them, have been
// handled, which no look at the screen can tell: a window not yet painted
// shows what lay under it.
bool AnswersPing(const std::string& window, std::chrono::milliseconds limit)
{
    char* end = nullptr;
    const unsigned long id = std::strtoul(window.c_str(), &end, 10);
    if (window.empty() || *end != '\0')
        return false;
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return false;
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    // The answer goes to the root window for the window manager; whoever
    // selects its structure events there sees it too.
    XSelectInput(d, root, SubstructureNotifyMask);
    static long stamp = 1;
    const long sent = ++stamp;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = sent;
    event.xclient.data.l[2] = static_cast<long>(id);
    const auto previous = XSetErrorHandler(&IgnoreXError);
    XSendEvent(d, id, False, NoEventMask, &event);
    XSync(d, False);
    XSetErrorHandler(previous);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(d)) {
            XEvent reply{};
            XNextEvent(d, &reply);
            if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                static_cast<Atom>(reply.xclient.data.l[0]) == ping && reply.xclient.data.l[1] == sent)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// What the screen showed against what ListShows waited for, for the message
// of a wait that ran out.
std::string ListSeen(const Listed& expected)
{
    const std::vector<unsigned long> lists = ProgramSession::OpenMenus();
    std::string seen = std::to_string(lists.size()) + " list(s)";
    if (lists.size() == 1)
        seen += " of " + std::to_string(ListedRows(lists.front())) + " rows";
    return seen + ", waited for " + std::to_string(expected.least) + " to " + std::to_string(expected.most) + " rows";
}

} // namespace

bool ProgramSession::TypeLocation(const std::string& panel, const std::string& path, const LocationKeys& keys,
                                  std::chrono::seconds limit)
{
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1), name = path.substr(slash + 1);
    ParkPointer();
    // Keys are for a panel the program has shown: a busy program left it
    // unpainted for over half a minute (seen under the thread sanitizer, a
    // long document being read, three tests at once), the waits below ran
    // out meanwhile, and the keys all came to it at once, with none of the
    // pauses its list needs.
    if (!AnswersPing(panel, limit))
        std::cerr << "TypeLocation: the program never answered a ping of the panel\n";
    Keys(panel, keys.field, 80, true);
    Type(folder);
    // The folder's names as they were when typed and as they are now: the
    // program writes files there (logs, an export's own) while the chooser
    // lists what it read, so either may be what the list shows.
    const auto listsNames = [&folder](const std::string& typed, const Listed& typedWhen) {
        const Listed now = CompletionRows(folder, typed);
        return ListShows(std::min(typedWhen.least, now.least), std::max(typedWhen.most, now.most));
    };
    // A list the rows of which are not what the folder's names make (another
    // theme's rows, a name the chooser hides) is waited for this long only:
    // the path is taken then all the same, as it would be without the wait,
    // and the caller sees whether the chooser took it.
    const auto within = std::min<std::chrono::seconds>(limit, std::chrono::seconds(20));
    // The waits count only the time the program answers a ping of the
    // panel: under load its main thread was seen busy for half a minute
    // after the panel came up (the list standing at what a part of the
    // path completed to, keys typed on left unread), so 20 s of a clock
    // ran out with the keys still queued. `limit` bounds the whole wait.
    const auto waitListing = [&](const std::function<bool()>& shows) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::chrono::steady_clock::duration counted{};
        while (counted < within && std::chrono::steady_clock::now() < end) {
            const auto start = std::chrono::steady_clock::now();
            if (WaitUntil(shows, std::chrono::seconds(2)))
                return true;
            if (AnswersPing(panel, std::chrono::seconds(1)))
                counted += std::chrono::steady_clock::now() - start;
        }
        return shows();
    };
    if (!name.empty()) {
        const Listed inFolder = CompletionRows(folder, "");
        if (inFolder.least >= 2 && !waitListing([&] { return listsNames("", inFolder); }))
            std::cerr << "TypeLocation: the chooser never listed " << folder << "'s names as expected ("
                      << ListSeen(CompletionRows(folder, "")) << ")\n";
        Type(name);
    }
    const Listed whole = CompletionRows(folder, name);
    const bool shown = keys.rows >= 0 ? waitListing([&] { return ListShows(keys.rows, keys.rows); })
                                      : waitListing([&] { return listsNames(name, whole); });
    if (!shown)
        std::cerr << "TypeLocation: the chooser never listed what " << path << " completes to as expected ("
                  << ListSeen(keys.rows >= 0 ? Listed{keys.rows, keys.rows} : CompletionRows(folder, name)) << ")\n";
    if (keys.listed)
        keys.listed();
    Keys(panel, keys.accept, 80, true);
    return true;
}

std::vector<uint8_t> ProgramSession::Screenshot(const std::string& name) const
{
    // The pixels the checks read, and the picture a person (or another tool)
    // looks at, from one grab.
    std::vector<uint8_t> shot = GrabScreen(0, 0, kScreenWidth, kScreenHeight);
    if (!shot.empty())
        WritePng(folder_ + "/" + name + ".png", shot, kScreenWidth, kScreenHeight);
    return shot;
}

const uint8_t* ProgramSession::Pixel(const std::vector<uint8_t>& rgb, int x, int y)
{
    static const uint8_t kNone[3] = {0, 0, 0};
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight || rgb.size() < size_t(kScreenWidth) * kScreenHeight * 3)
        return kNone;
    return &rgb[(size_t(y) * kScreenWidth + x) * 3];
}

bool ChooseEffect(const ProgramSession& session, EditsDriver& driver, const std::string& window,
                  const std::string& label, std::chrono::seconds limit)
{
    driver.Send("(let loop ((es (effects-menu-entries)) (n 0))"
                "  (cond ((null? es) #f)"
                "        ((equal? (car (car es)) \"" +
                label +
                "\") n)"
                "        (else (loop (cdr es)"
                "                    (let ((e (car es)))"
                "                      (if (and (= 4 (length e)) (procedure? (cadddr e)) (not ((cadddr e)))) n (+ n 1)))))))");
    const std::optional<std::string> index = driver.Answer(limit);
    if (!index || index->empty() || !std::isdigit(static_cast<unsigned char>((*index)[0])))
        return false;
    std::vector<std::string> keys{"Right", "Right"};
    for (int i = 0; i <= std::atoi(index->c_str()); ++i)
        keys.push_back("Down");
    keys.push_back("Return");
    return session.Menu(window, keys);
}

bool ChooseFile(const std::string& path, std::chrono::seconds limit)
{
    const std::string panel = ProgramSession::WaitForWindow("^Select Files$", limit);
    if (panel.empty() || !ProgramSession::TypeLocation(panel, path, {}, limit))
        return false;
    return WaitUntil([] { return ProgramSession::FindWindow("^Select Files$").empty(); }, limit);
}

} // namespace PNTest
