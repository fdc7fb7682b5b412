#pragma once
// The display's own switches (ruler labels, smooth lines, the frame-rate
// counter and what it redraws, debug colours): not preferences of the scripts
// but diagnostics and rendering options, held by one process-wide store that
// tells each document engine of every change. Main thread only.

#include <boost/function.hpp>

#include <vector>

namespace PN {

struct OpenGLPrefs {
    bool trackScrolling = false;      // 0: the time rulers' track-scrolling switch
    bool rulerLabels = true;          // 1: rulers show their labels
    bool smoothLines = true;          // 2: smooth lines in the wave views
    bool showFPS = false;             // 3: frame-rate counter
    bool redrawMainView = true;       // 4: while counting, redraw the main wave view after every frame
    bool redrawOverview = true;       // 5: … the overview
    bool redrawRulersAndMeter = true; // 6: … rulers, meter, markers strip, drag handle
    bool redrawSeparators = true;     // 7: … the separators
    bool debugColors = false;         // 8: overlay a random colour on every redraw
    bool flag9 = true;                // 9: not read
    bool flag10 = false;              // 10: not read

    friend bool operator==(const OpenGLPrefs&, const OpenGLPrefs&) = default;
};

// How the display's switches are changed.
class PrefsEngine {
public:
    virtual ~PrefsEngine() {}
    virtual void SetOpenGLPrefs(const OpenGLPrefs& prefs) = 0;
};

class Preferences : public PrefsEngine {
public:
    using Observer = boost::function<void(const OpenGLPrefs&)>;

    // Created with the default switches on first use.
    static Preferences& Instance();

    const OpenGLPrefs& GetOpenGLPrefs() const { return prefs_; }
    // Stores the switches, then tells every observer, oldest first.
    void SetOpenGLPrefs(const OpenGLPrefs& prefs) override;

    // Ids from 1; 0 names no observer.
    int AddOpenGLObserver(const Observer& observer);
    void RemoveOpenGLObserver(int id);

private:
    struct Entry {
        int id;
        Observer observer;
    };
    OpenGLPrefs prefs_;
    std::vector<Entry> openGLObservers_;
};

// One observer's registration, removed when the handle goes.
class OpenGLObserverConnection {
public:
    OpenGLObserverConnection() = default;
    explicit OpenGLObserverConnection(const Preferences::Observer& observer) { Connect(observer); }
    ~OpenGLObserverConnection() { Disconnect(); }
    OpenGLObserverConnection(const OpenGLObserverConnection&) = delete;
    OpenGLObserverConnection& operator=(const OpenGLObserverConnection&) = delete;

    // Replaces any earlier registration of this handle.
    void Connect(const Preferences::Observer& observer);
    void Disconnect();
    int Id() const { return id_; }

private:
    int id_ = 0;
};

} // namespace PN
