#pragma once
// The real program as a user starts it, under an X server of the test's own
// and with per-user folders of the test's own (empty until the program writes
// them), driven through the X server with xdotool and looked at in
// screenshots. Later starts in the same session keep the per-user folders, as
// a user's next run would.

#include "Support/RunTool.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace PNTest {

// Polls `condition` every 100 ms until it holds or `limit` passes; the last
// answer. Generous limits only: the machine may run many tests at once.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60));

// The non-empty lines of a text.
std::vector<std::string> TextLines(const std::string& text);

// A failed test leaves its folder, screenshots and logs for a person to see
// (with PN_TEST_KEEP set, every test does).
class KeepScratchOnFailure {
public:
    explicit KeepScratchOnFailure(ScratchFolder& scratch) : scratch_(scratch) {}
    ~KeepScratchOnFailure();

private:
    ScratchFolder& scratch_;
};

class ProgramSession {
public:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 1024;

    // `folder` holds the per-user folders (config, data, cache, home) and the
    // logs and screenshots.
    explicit ProgramSession(const std::string& folder);
    ~ProgramSession();
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    bool HasDisplay() const { return xvfb_ > 0; }
    const std::string& Folder() const { return folder_; }

    // Starts `program` (the build folder's by default) with "--console", so
    // that its log goes to standard error, which is kept in a file per start.
    void Start(const std::vector<std::string>& arguments, const std::string& program = {});
    // This start's log so far.
    std::string Log() const;
    // Every start's log, one after the other.
    std::string AllLogs() const;
    // The exit status once the program ended by itself within the limit.
    std::optional<int> WaitForExit();
    // Ends a program still running (SIGKILL).
    void Kill();

    // The first visible window whose title matches the xdotool pattern, or empty.
    std::string FindWindow(const std::string& pattern) const;
    std::string WaitForWindow(const std::string& pattern) const;
    std::string WindowName(const std::string& window) const;

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    static Geometry GeometryOf(const std::string& window);

    // Keys to a window (given the focus first: there is no window manager).
    static void Keys(const std::string& window, const std::vector<std::string>& keys);
    static void Type(const std::string& text);
    static void Click(int x, int y);
    // Asks a window to close, as a window manager's close button does
    // (WM_DELETE_WINDOW); false when the X server could not be reached.
    static bool RequestClose(const std::string& window);
    // Waits until the window shows a waveform: blue pixels (the wave is drawn
    // in blues, everything around it in greys) in its middle column.
    bool WaitUntilDrawn(const std::string& window, const std::string& screenshotName) const;

    // The whole screen as RGB bytes, also kept as <name>.png in the folder.
    std::vector<uint8_t> Screenshot(const std::string& name) const;
    static const uint8_t* Pixel(const std::vector<uint8_t>& rgb, int x, int y);
    static bool IsBlue(const uint8_t* p) { return int(p[2]) > int(p[0]) + 60 && int(p[2]) > int(p[1]) + 30; }

private:
    std::string folder_;
    pid_t xvfb_ = -1;
    pid_t program_ = -1;
    int starts_ = 0;
};

} // namespace PNTest
