#pragma once
// The real program as a user starts it, under an X server of the test's own
// and with per-user folders of the test's own (empty until the program writes
// them), driven through the X server with xdotool and looked at in
// screenshots. Later starts in the same session keep the per-user folders, as
// a user's next run would. Shared by every test folder that starts the
// program under an X server (Program, Scripts).

#include "Support/RunTool.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace PNTest {

// Polls `condition` every 100 ms until it holds or `limit` passes; the last
// answer. Generous limits only: the machine may run many tests at once.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60));

// The non-empty lines of a text.
std::vector<std::string> TextLines(const std::string& text);

// How often `part` occurs in `text`, occurrences not overlapping.
size_t Occurrences(const std::string& text, const std::string& part);

// A tool's answer without the line ends and spaces it ends in.
std::string Trimmed(std::string text);

// A failed test leaves its folder, screenshots and logs for a person to see
// (with PN_TEST_KEEP set, every test does).
class KeepScratchOnFailure {
public:
    explicit KeepScratchOnFailure(ScratchFolder& scratch) : scratch_(scratch) {}
    ~KeepScratchOnFailure();

private:
    ScratchFolder& scratch_;
};

// Asks the edits driver loaded into the program
// (Tests/Scripts/windows/program/edits_driver.scm) to evaluate an expression
// among the scripts: it reads <n>.scm from its folder (PN_EDITS_TEST_FOLDER)
// and writes what it displayed as <n>.out.
class EditsDriver {
public:
    // Makes `folder` and points the programs started from now on at it.
    explicit EditsDriver(const std::string& folder);
    static std::string Script();

    // Sent without waiting: a dialog the expression opens holds its answer back.
    void Send(const std::string& expression);
    // The answer to the last expression sent, or nullopt when none came within the limit.
    std::optional<std::string> Answer(std::chrono::seconds limit = std::chrono::seconds(60)) const;
    std::optional<std::string> Ask(const std::string& expression) { return Send(expression), Answer(); }

private:
    std::string folder_;
    int sent_ = 0;
};

struct ProgramSessionOptions {
    // Part of the program's instance name (which also holds the test's
    // process id): other tests' programs must not take its arguments over.
    std::string instance = "program-session";
    // Runs a window manager (openbox) on the X server, for tests of where
    // windows go and which one has the focus.
    bool windowManager = false;
};

// How ProgramSession::TypeLocation reaches a chooser's path field and takes the path.
struct ProgramSessionLocationKeys {
    // Ctrl+L opens an Open chooser's location field; a Save chooser's
    // name field takes the path once its text is chosen.
    std::vector<std::string> field{"ctrl+l"};
    // A Save chooser completes a name inline: Delete drops that first.
    std::vector<std::string> accept{"Return"};
    // The rows the field lists for the whole path, when the caller
    // knows them: a chooser's filter leaves out files that do not match.
    int rows = -1;
    // Run once the field lists the path, before `accept` (a screenshot).
    std::function<void()> listed;
};

class ProgramSession {
public:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 1024;

    using Options = ProgramSessionOptions;

    // `folder` holds the per-user folders (config, data, cache, home) and the
    // logs and screenshots.
    explicit ProgramSession(const std::string& folder, const Options& options = {});
    ~ProgramSession();
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    bool HasDisplay() const { return xvfb_ > 0; }
    // The X server and, when asked for, the window manager run.
    bool Ready() const { return xvfb_ > 0 && (!windowManager_ || manager_ > 0); }
    const std::string& Folder() const { return folder_; }

    // Starts `program` (the build folder's by default) with "--console", so
    // that its log goes to standard error, which is kept in a file per start;
    // in `workingFolder` when given.
    void Start(const std::vector<std::string>& arguments, const std::string& program = {},
               const std::string& workingFolder = {});
    // This start's log so far.
    std::string Log() const;
    // Every start's log, one after the other.
    std::string AllLogs() const;
    // False once the program has ended (its exit status is then kept for WaitForExit).
    bool Running();
    // The exit status once the program ended by itself within the limit.
    std::optional<int> WaitForExit(std::chrono::seconds limit = std::chrono::seconds(60));
    // Ends a program still running (SIGKILL).
    void Kill();

    // The first visible window whose title matches the xdotool pattern, or empty.
    static std::string FindWindow(const std::string& pattern);
    static std::string WaitForWindow(const std::string& pattern, std::chrono::seconds limit = std::chrono::seconds(60));
    static std::string WindowName(const std::string& window);
    // Waits until a window just found takes keys and clicks: viewable, holding
    // the input focus (given it, and raised with `activate` under a window
    // manager, which then names it the active window) and painted by the
    // program, which so has handled its mapping. Events sent from then on
    // queue behind those.
    bool WaitUntilTakesInput(const std::string& window, bool activate = false,
                             std::chrono::seconds limit = std::chrono::seconds(60)) const;

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
        int CentreX() const { return x + width / 2; }
        int CentreY() const { return y + height / 2; }
        bool Inside(const Geometry& outer) const
        {
            return x >= outer.x && y >= outer.y && x + width <= outer.x + outer.width &&
                   y + height <= outer.y + outer.height;
        }
    };
    // Where xdotool puts the window (with a window manager, its frame included).
    static Geometry GeometryOf(const std::string& window);
    // The client area on the screen (xwininfo's absolute corner): xdotool
    // counts a window manager's frame into a managed window's position.
    static Geometry ClientGeometry(const std::string& window);
    // The client area once the window manager is done placing the window: the
    // same twice, half a second apart.
    static Geometry SettledGeometry(const std::string& window);

    // Keys to a window, given the focus first (and raised with `activate`,
    // which a window manager needs); `delayMs` between keys. Keys that open
    // the menu bar (F10) are sent with the pointer parked in the screen's
    // corner: GTK lets an open menu that the pointer rests on over a disabled
    // item take the arrow keys itself, and Right then selects the next
    // menu's first item, so the walk would depend on where a click left the
    // pointer.
    static void Keys(const std::string& window, const std::vector<std::string>& keys, int delayMs = 50,
                     bool activate = false);
    // The pointer in the screen's bottom right corner, out of the way of
    // the menus and pop-up lists that come up where it rests (one beneath
    // it takes the row it hovers as chosen).
    static void ParkPointer();
    // Opens the menu bar of `window` with F10 and presses `keys`, each once
    // the program is where the one before took it: a slow program (under the
    // address sanitizer) still had the last walk's menus up, or had not yet
    // popped up the next one, when keys sent on a timer came, and they went
    // to whatever lay beneath. F10, Left and Right change the menus on the
    // screen; Up and Down move within the one shown; a last Return closes
    // them all. False when the menus did not follow.
    bool Menu(const std::string& window, const std::vector<std::string>& keys) const;
    // Opens the menu bar's menu `index` (0 = File) as Menu walks to it and
    // leaves it open: the menu's window, or empty when it did not come.
    std::string OpenBarMenu(const std::string& window, int index) const;
    static void Type(const std::string& text, int delayMs = 30);
    using LocationKeys = ProgramSessionLocationKeys;
    // Types `path` into the path field of the file chooser `panel` and
    // takes it once the field lists what it completes the path to. The
    // field lists completions only once typing pauses; under a slow program
    // that is anywhere along the path, and a Return that comes while a list
    // is up is taken by the list, the chooser staying. So the folder goes
    // first and, when it holds two folders or more, the field is seen
    // listing it; then the name, and the list is waited for as the folder's
    // names that start with it make it (none for a name of its own). The
    // pointer waits in the corner: a row it hovered would be taken in place
    // of the path. A list that never comes to that is waited for 20 s at
    // most before the path is taken all the same (and said on stderr); the
    // caller sees whether the chooser took it. True once the keys are sent.
    static bool TypeLocation(const std::string& panel, const std::string& path, const LocationKeys& keys = {},
                             std::chrono::seconds limit = std::chrono::seconds(60));
    // tone.wav in `folder`: two seconds of 440 Hz at -12 dB, 22.05 kHz mono,
    // the sound most program tests open; empty (and a failure) when sox
    // made none.
    static std::string QuietTone(const std::string& folder);
    // `count` clicks of the first button, 80 ms apart.
    static void Click(int x, int y, int count = 1);
    // In `steps`, each its own motion event: a press followed at once by the
    // release elsewhere reads as a click.
    static void Drag(int x1, int y1, int x2, int y2, int steps = 12);
    // Asks a window to close, as a window manager's close button does
    // (WM_DELETE_WINDOW); false when the X server could not be reached.
    static bool RequestClose(const std::string& window);
    // The menus and pop-up lists on the screen (viewable windows of a menu's
    // or a combo box's window type), bottom first: keys sent while one is
    // still on its way reach the window beneath it.
    static std::vector<unsigned long> OpenMenus();
    // The program asks before it runs a script given on its command line:
    // Load is the right half of the button row along the bottom of the
    // question, clicked once the question takes input (a click that comes
    // before the program has handled its mapping is lost). False when no
    // question came or it stayed.
    bool AcceptScriptQuestion(std::chrono::seconds limit = std::chrono::seconds(60)) const;
    // Starts the program on `document` (none when empty) with the edits
    // driver's script after it, and loads the script at the question. False,
    // with the step that failed as a test failure, when it did not load.
    bool StartWithDriver(const std::string& document, std::chrono::seconds limit = std::chrono::seconds(60));
    // StartWithDriver, then the window whose title matches `title` and, with
    // `driver`, the front document's sound read whole: the window, or empty
    // with the step that failed as a test failure.
    std::string OpenWithDriver(const std::string& document, const std::string& title, EditsDriver* driver = nullptr,
                               std::chrono::seconds limit = std::chrono::seconds(60));
    // Waits until the window shows a waveform: blue pixels (the wave is drawn
    // in blues, everything around it in greys) in its middle column.
    bool WaitUntilDrawn(const std::string& window, const std::string& screenshotName) const;

    // The whole screen as RGB bytes, also kept as <name>.png in the folder.
    std::vector<uint8_t> Screenshot(const std::string& name) const;
    static const uint8_t* Pixel(const std::vector<uint8_t>& rgb, int x, int y);
    // Whether a pop-up menu at `menu` is drawn in the screenshot: its frame
    // runs down both edges, darker than a menu's background all along.
    // The pixels of a menu just closed, which linger there until the window
    // beneath repaints, have no frame along the new menu's edges.
    static bool MenuFramed(const std::vector<uint8_t>& rgb, const Geometry& menu);
    static bool IsBlue(const uint8_t* p) { return int(p[2]) > int(p[0]) + 60 && int(p[2]) > int(p[1]) + 30; }

private:
    std::string folder_;
    bool windowManager_ = false;
    pid_t xvfb_ = -1;
    pid_t manager_ = -1;
    pid_t program_ = -1;
    int exitCode_ = -1;
    int starts_ = 0;
};

std::ostream& operator<<(std::ostream& out, const ProgramSession::Geometry& g);

// Opens Effects › `label` from the keyboard in `window` (a menu walk of
// `session`'s): F10 opens the menu bar, File and Edit come before Effects, and the keys pass over greyed-out
// entries, which are not counted (the driver tells which those are). False
// when the scripts list no such entry.
bool ChooseEffect(const ProgramSession& session, EditsDriver& driver, const std::string& window,
                  const std::string& label, std::chrono::seconds limit = std::chrono::seconds(60));

// Types a whole path into the location field of the Select Files chooser
// that an effect opens (ProgramSession::TypeLocation); false when none came,
// the field did not list the path's completions or the chooser stayed.
bool ChooseFile(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(60));

} // namespace PNTest
