/*
 * Runs update checks and installations one after the other on a background thread fed by a job
 * queue. The public calls change the shared State under its mutex and wake the thread; ThreadMain
 * takes the next queued job, or an automatic check that has fallen due, and runs it with the mutex
 * free. Results travel back as posts to the main thread, where the window's install action queues
 * the next job. Configuration comes before Init, which computes the first automatic check from the
 * feed address and the stored settings; Cleanup ends the thread, and a later Init starts a new
 * one.
 */
#include "Platform/UpdateCheck/UpdateCheck.h"

#include "Platform/UpdateCheck/UpdateFeed.h"
#include "Platform/UpdateCheck/UpdateSignature.h"
#include "Platform/UpdateCheck/UpdateTransfer.h"
#include "Platform/UpdateCheck/UpdateWindow.h"
#include "Utils/DelayedCall.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Utils/TempFile.h"
#include "Utils/ThreadEdge.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace PN::UpdateCheck {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kMaxFeedBytes = 1 << 20;
// Widened before the shift: 2 << 30 is 2147483648, one more than a 32-bit int can hold.
constexpr int64_t kMaxUpdateBytes = int64_t(2) << 30;
constexpr int64_t kDefaultInterval = 86400;
// The first automatic check waits until start-up is over.
constexpr auto kFirstAutomaticDelay = std::chrono::seconds(60);

// The initial values apply when the settings file is missing or damaged, and member by member when
// one is absent or has the wrong type. A lastCheckTime of -1 means that no check has completed
// yet.
struct Settings {
    int64_t lastCheckTime = -1;
    bool automatic = false;
    int64_t interval = kDefaultInterval;
    std::string skippedVersion;
};

// `withUI` matters to checks only, where it decides whether failures and "up to date" are shown;
// an installation reports in the window in any case. `item` is filled for installations only.
struct Job {
    enum Kind { Check, Install } kind = Check;
    bool withUI = false;
    UpdateItem item;
};

// Lock order: none is taken while another is held. `mutex` guards everything
// below it; the window is touched on the main thread only.
struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::string feedURL;
    std::string company;
    std::string application = "Peltrane";
    std::string version = "0";
    std::string publicKey;
    std::function<bool()> canShutdown;
    std::function<void()> shutdownRequest;
    std::optional<Settings> settings; // read on first use
    std::deque<Job> jobs;
    // Empty while no automatic check is planned. It is a steady-clock time, so setting the system
    // clock does not move a wait that has already been computed.
    std::optional<Clock::time_point> nextAutomatic;
    // Set when a check starts, whereas Settings::lastCheckTime is set only once the feed has been
    // read; the difference is what delays the retry after a failure.
    int64_t lastAttempt = -1; // seconds since 1970 of the last check started, this run
    // True from Init to Cleanup. Jobs are queued only while it is set, since otherwise no thread
    // would take them.
    bool running = false;
    std::thread thread;
    // One pair per start of the thread: a thread let go at Cleanup keeps its own.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<UpdateWindow> window; // main thread
};

State& TheState()
{
    static auto* state = new State; // the thread may outlive static destruction
    return *state;
}

// The functions ending in Locked expect the caller to hold the mutex, because they read fields
// that the setters change. They must not take it themselves: std::mutex is not recursive.
std::string SettingsFolderLocked(const State& s)
{
    return AppSupportFolder() + "/" + s.application + "/UpdateCheck";
}

std::string SettingsPathLocked(const State& s) { return SettingsFolderLocked(s) + "/Settings.json"; }

// A missing file is the normal first run and gives the defaults without a log entry. Each member
// is then checked on its own, so one bad value does not cost the others.
Settings ReadSettingsLocked(const State& s)
{
    Settings settings;
    std::string text;
    try {
        std::ifstream in(SettingsPathLocked(s));
        if (!in)
            return settings;
        std::ostringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "The update settings cannot be read: " << e;
        return settings;
    }
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject()) {
        PN_LOG_ERROR << "The update settings are damaged; the defaults apply.";
        return settings;
    }
    if (auto m = document.FindMember("lastCheckTime"); m != document.MemberEnd() && m->value.IsInt64())
        settings.lastCheckTime = m->value.GetInt64();
    if (auto m = document.FindMember("automatic"); m != document.MemberEnd() && m->value.IsBool())
        settings.automatic = m->value.GetBool();
    // Zero or less keeps the default; taken as it is, it would bring a check every 60 seconds, the
    // minimum delay in ScheduleAutomaticLocked.
    if (auto m = document.FindMember("interval"); m != document.MemberEnd() && m->value.IsInt64() &&
                                                   m->value.GetInt64() > 0)
        settings.interval = m->value.GetInt64();
    if (auto m = document.FindMember("skippedVersion"); m != document.MemberEnd() && m->value.IsString())
        settings.skippedVersion = m->value.GetString();
    return settings;
}

// The file is read once and then kept in memory until SetAppDetails or Cleanup resets it. The
// reference is good only while the mutex is held, as such a reset destroys the object.
Settings& SettingsLocked(State& s)
{
    if (!s.settings)
        s.settings = ReadSettingsLocked(s);
    return *s.settings;
}

// Writes all the settings to a temporary sibling and then puts that in the place of the old file,
// so an interrupted write does not leave half a file under the real name. A failure is only
// logged, and the values in memory stay in force for this run.
void SaveSettingsLocked(State& s)
{
    const Settings& settings = SettingsLocked(s);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("lastCheckTime");
    writer.Int64(settings.lastCheckTime);
    writer.Key("automatic");
    writer.Bool(settings.automatic);
    writer.Key("interval");
    writer.Int64(settings.interval);
    writer.Key("skippedVersion");
    writer.String(settings.skippedVersion.c_str());
    writer.EndObject();
    try {
        const std::string folder = SettingsFolderLocked(s);
        // The settings folder lies two levels below the support folder, so its parent has to exist
        // first.
        if (!IsDirectory(ParentPath(folder)))
            MakeDir(ParentPath(folder));
        if (!IsDirectory(folder))
            MakeDir(folder);
        const std::string path = SettingsPathLocked(s);
        const TempFileCleanerPtr temporary = ClaimTempSibling(path);
        WriteFully(temporary->file.FD(), buffer.GetString(), buffer.GetSize(), "UpdateCheck settings");
        if (!ReplaceItem(path, temporary))
            PN_LOG_ERROR << "The update settings could not be saved.";
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "The update settings could not be saved: " << e;
    }
}

int64_t Now() { return int64_t(time(nullptr)); }

// When the next automatic check falls due from the stored settings.
void ScheduleAutomaticLocked(State& s)
{
    const Settings& settings = SettingsLocked(s);
    if (!settings.automatic || s.feedURL.empty()) {
        s.nextAutomatic.reset();
        return;
    }
    // The minimum delay counts from every call, not only from start-up: a change of the settings
    // or an interval of 10 seconds still leaves 60 seconds before the next check.
    const auto earliest = Clock::now() + kFirstAutomaticDelay;
    // A failed attempt waits a whole interval too: an unreachable feed is not asked again at once.
    const int64_t base = std::max(settings.lastCheckTime, s.lastAttempt);
    // Both times are -1: nothing was ever checked, so there is no interval to wait out.
    if (base < 0) {
        s.nextAutomatic = earliest;
        return;
    }
    // The rest of the interval is worked out in wall-clock time and then laid on the steady clock.
    // With base 1000000, interval 86400 and now 1080000, 6400 seconds remain; at 1200000 the
    // result is negative, becomes 0, and the minimum delay decides.
    const int64_t wait = base + settings.interval - Now();
    s.nextAutomatic = std::max(earliest, Clock::now() + std::chrono::seconds(std::max<int64_t>(wait, 0)));
}

void OnMainThread(std::function<void(UpdateWindow&)> show);

// Creates the window on first use. Main thread only, as `window` is not guarded by the mutex. The
// actions take the mutex themselves, so they must be called with it free.
UpdateWindow& Window()
{
    State& s = TheState();
    if (!s.window) {
        WindowActions actions;
        actions.install = [](const UpdateItem& item) {
            State& st = TheState();
            std::lock_guard<std::mutex> lock(st.mutex);
            if (!st.running)
                return;
            st.jobs.push_back(Job{Job::Install, true, item});
            st.wake.notify_all();
        };
        actions.skip = [](const std::string& version) {
            State& st = TheState();
            std::lock_guard<std::mutex> lock(st.mutex);
            SettingsLocked(st).skippedVersion = version;
            SaveSettingsLocked(st);
        };
        s.window = std::make_unique<UpdateWindow>(std::move(actions));
    }
    return *s.window;
}

// The window is shown from the main thread; a post that arrives after
// Cleanup (its stop flag set) is dropped.
void OnMainThread(std::function<void(UpdateWindow&)> show)
{
    std::shared_ptr<std::atomic<bool>> stop;
    {
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The post keeps the flag of the run it belongs to. If Cleanup comes before the post is
        // carried out, it is dropped even when a new Init has meanwhile put a fresh flag into the
        // state.
        stop = s.stop;
    }
    MainThreadCaller().Call([stop, show = std::move(show)] {
        if (!stop->load())
            show(Window());
    });
}

// Copies what it needs under the mutex and fetches without it, so calls such as LastCheckTime on
// the main thread do not wait for the network.
void RunCheck(bool withUI, const std::atomic<bool>& stop)
{
    State& s = TheState();
    std::string url, application, version, skipped;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        url = s.feedURL;
        application = s.application;
        version = s.version;
        skipped = SettingsLocked(s).skippedVersion;
    }
    if (url.empty()) {
        PN_LOG_WARN << "No update feed is configured: not checking for updates.";
        if (withUI)
            OnMainThread([](UpdateWindow& w) { w.ShowFailure("Update checks are not set up in this build."); });
        return;
    }
    std::vector<UpdateItem> items;
    try {
        items = ParseUpdateFeed(FetchText(url, kMaxFeedBytes, stop));
    } catch (const std::exception& e) {
        // Once stop is set, an exception counts as part of stopping and is neither logged nor
        // shown.
        if (stop)
            return;
        PN_LOG_WARN << "Update check against " << url << " failed: " << e;
        if (withUI)
            OnMainThread([why = std::string(e.what())](UpdateWindow& w) {
                w.ShowFailure("The update check failed. " + why);
            });
        return;
    }
    {
        // Reached only when the feed was fetched and parsed, so a failed check leaves the last
        // check time alone. Finding nothing new still counts as a completed check.
        std::lock_guard<std::mutex> lock(s.mutex);
        SettingsLocked(s).lastCheckTime = Now();
        SaveSettingsLocked(s);
    }
    const std::optional<UpdateItem> newest = NewestUpdate(items, version);
    PN_LOG_INFO << "Update check: " << (newest ? "version " + newest->version + " is available" : "up to date");
    if (!newest) {
        if (withUI)
            OnMainThread([application, version](UpdateWindow& w) { w.ShowUpToDate(application, version); });
        return;
    }
    // Only an automatic check honours the skipped version, and only that exact text: with "35.0"
    // skipped, "35.1" is still offered, and a check the user asked for shows "35.0" again.
    if (!withUI && newest->version == skipped)
        return;
    OnMainThread([application, version, item = *newest](UpdateWindow& w) { w.ShowOffer(application, version, item); });
}

// The file name for the download: the address's last path part, with
// nothing that could leave the folder or start an option.
std::string DownloadName(const std::string& url, const std::string& version)
{
    // The query goes first, so that a slash inside it is not taken for a path separator:
    // "/a/b%201.deb?x=/y" is cut to "/a/b%201.deb" and ends up as "b_201.deb".
    std::string path = url.substr(0, url.find_first_of("?#"));
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which takes the whole
    // text.
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::string clean;
    for (char c : name)
        clean += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    // A name made only of dots and dashes, such as "..", is empty after this and takes the
    // fallback below.
    while (!clean.empty() && (clean.front() == '.' || clean.front() == '-'))
        clean.erase(clean.begin());
    return clean.empty() ? "update-" + version : clean;
}

// Hands the file to the desktop by argument vector; true when xdg-open
// reported success.
bool OpenWithSystem(const std::string& path)
{
    const char* argv[] = {"xdg-open", path.c_str(), nullptr};
    pid_t child = -1;
    const int error = posix_spawnp(&child, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(error).
    if (error != 0) {
        PN_LOG_ERROR << "xdg-open could not be started for the update: " << strerror(error);
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR starts it again. The
    // wait also reaps the child, which would otherwise stay behind as a zombie.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        PN_LOG_ERROR << "xdg-open did not open the update " << path;
        return false;
    }
    return true;
}

// The order is the rule here: signature and key must be present, then the file is downloaded,
// verified, cleared with the program and handed over, and only then is the shutdown requested.
// Each step that fails ends the job, so nothing after it happens.
void RunInstall(const UpdateItem& item, const std::atomic<bool>& stop)
{
    State& s = TheState();
    std::string application, publicKey, folder;
    std::function<bool()> canShutdown;
    std::function<void()> shutdownRequest;
    {
        // The callbacks are copied and later called with the mutex free; called under it, one that
        // used a function of this namespace would deadlock.
        std::lock_guard<std::mutex> lock(s.mutex);
        application = s.application;
        publicKey = s.publicKey;
        canShutdown = s.canShutdown;
        shutdownRequest = s.shutdownRequest;
        folder = SettingsFolderLocked(s) + "/Downloads";
    }
    // For refusals over the signature or the key only, because the text tells the user that the
    // update was not verified. Download and opening failures have their own messages.
    auto fail = [&](const std::string& why) {
        PN_LOG_ERROR << "The update to " << application << " " << item.version << " was refused: " << why;
        OnMainThread([application](UpdateWindow& w) {
            w.ShowFailure("The update could not be installed: it was not verified as coming from the maker of " +
                          application + ". Nothing was changed.");
        });
    };
    // Refused before any byte is fetched: no signature, nothing to trust.
    if (item.signature.empty())
        return fail("the feed gives no signature for " + item.url);
    if (publicKey.empty())
        return fail("no public key is configured to check updates against");
    OnMainThread([application, item](UpdateWindow& w) { w.ShowInstalling(application, item); });
    const std::string path = folder + "/" + DownloadName(item.url, item.version);
    try {
        if (!IsDirectory(ParentPath(folder)))
            MakeDir(ParentPath(folder));
        if (!IsDirectory(folder))
            MakeDir(folder);
        FetchToFile(item.url, path, kMaxUpdateBytes, stop);
    } catch (const std::exception& e) {
        if (stop)
            return;
        PN_LOG_ERROR << "Downloading the update " << item.url << " failed: " << e;
        OnMainThread([why = std::string(e.what())](UpdateWindow& w) {
            w.ShowFailure("The update could not be downloaded. " + why);
        });
        return;
    }
    std::string why;
    // Must stay ahead of OpenWithSystem. A file that fails is deleted, so it does not remain in
    // the downloads folder looking like a usable update.
    if (!VerifyFileSignature(path, item.signature, publicKey, why)) {
        unlink(path.c_str());
        return fail(why);
    }
    // Cleanup may have run during the verification; from then on neither the callbacks nor
    // xdg-open should be reached.
    if (stop)
        return;
    // A callback that was not set counts as "no". The verified file stays on disk, and a new
    // install job goes through the whole sequence again.
    if (!canShutdown || !canShutdown()) {
        PN_LOG_INFO << "The update waits: the program may not shut down now.";
        OnMainThread([application, item](UpdateWindow& w) { w.ShowMustSaveFirst(application, item); });
        return;
    }
    PN_LOG_INFO << "Handing the update " << path << " to the system.";
    if (!OpenWithSystem(path)) {
        OnMainThread([](UpdateWindow& w) { w.ShowFailure("The downloaded update could not be opened."); });
        return;
    }
    OnMainThread([](UpdateWindow& w) { w.Close(); });
    // Called on this thread once xdg-open has reported success. Without a callback the program
    // simply keeps running.
    if (shutdownRequest)
        shutdownRequest();
}

// Holds its own references to both flags, so they stay valid after Cleanup has detached the thread
// and Init has replaced those in the state.
void ThreadMain(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> finished)
{
    pthread_setname_np(pthread_self(), "UpdateCheck");
    // Sets the flag on every way out. It is declared before the locks, so it is destroyed after
    // them, and Cleanup sees the flag only when the mutex has been released.
    struct Finish {
        std::atomic<bool>& flag;
        ~Finish() { flag.store(true); }
    } finish{*finished};
    State& s = TheState();
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            // Everything is tested again after each wake-up, which covers spurious ones and
            // changed schedules. Stopping comes before a queued job, and a queued job before a due
            // automatic check.
            for (;;) {
                if (stop->load())
                    return;
                if (!s.jobs.empty()) {
                    job = std::move(s.jobs.front());
                    s.jobs.pop_front();
                    break;
                }
                if (s.nextAutomatic && Clock::now() >= *s.nextAutomatic) {
                    job = Job{Job::Check, false, {}};
                    // Cleared so that the same due time does not start a second check; the next
                    // one is planned after this job.
                    s.nextAutomatic.reset();
                    break;
                }
                if (s.nextAutomatic)
                    s.wake.wait_until(lock, *s.nextAutomatic);
                else
                    s.wake.wait(lock);
            }
        }
        // Recorded before the check runs, so that a failing one counts as an attempt too.
        if (job.kind == Job::Check) {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.lastAttempt = Now();
        }
        // The mutex is free here, as both kinds of job take it themselves.
        RunAtThreadEdge("An update check", [&] {
            if (job.kind == Job::Check)
                RunCheck(job.withUI, *stop);
            else
                RunInstall(job.item, *stop);
        });
        std::lock_guard<std::mutex> lock(s.mutex);
        // A check the user asked for also moves the automatic one a whole interval on. After a
        // stop the schedule is left alone, since it may already belong to a newer run.
        if (job.kind == Job::Check && !stop->load())
            ScheduleAutomaticLocked(s);
    }
}

} // namespace

// Neither reschedules nor wakes the thread, which is why it belongs before Init: that is where an
// empty address turns automatic checks off.
void SetFeedURL(std::string url)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.feedURL = std::move(url);
}

void SetAppDetails(std::string company, std::string application, std::string version)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.company = std::move(company);
    // The name becomes a folder name, so one that is empty, holds a slash or means the current or
    // parent folder is ignored and the former name stays.
    if (!application.empty() && application.find('/') == std::string::npos && application != "." &&
        application != "..")
        s.application = std::move(application);
    s.version = std::move(version);
    s.settings.reset(); // they live under the application's name
}

void SetPublicKey(std::string base64Key)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.publicKey = std::move(base64Key);
}

void SetCanShutdownCallback(std::function<bool()> canShutdown)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.canShutdown = std::move(canShutdown);
}

void SetShutdownRequestCallback(std::function<void()> shutdownRequest)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.shutdownRequest = std::move(shutdownRequest);
}

void Init()
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.running)
        return;
    s.running = true;
    // New objects rather than a reset to false: a detached thread of an earlier run must go on
    // seeing its own flag set.
    s.stop = std::make_shared<std::atomic<bool>>(false);
    s.finished = std::make_shared<std::atomic<bool>>(false);
    ScheduleAutomaticLocked(s);
    s.thread = std::thread(&ThreadMain, s.stop, s.finished);
}

// Marks the run as over under the mutex, waits for the thread without it, and drops the window and
// the cached settings last.
void Cleanup()
{
    State& s = TheState();
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.running)
            return;
        s.running = false;
        // Set under the mutex, so it cannot fall between the thread's test of the flag and its
        // wait, where the notification would be lost.
        s.stop->store(true);
        s.jobs.clear();
        s.wake.notify_all();
        thread = std::move(s.thread);
        finished = s.finished;
    }
    // A thread waiting for the main thread's answer (the can-shutdown
    // callback) would never finish while we wait here: after a few seconds it
    // is let go, and what it posts later is dropped.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // std::thread has no join with a time limit, so the flag is polled. The mutex is free
    // meanwhile, as the thread needs it to finish.
    while (!finished->load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (finished->load()) {
        thread.join();
    } else {
        PN_LOG_WARN << "The update checker's thread did not stop in time; it is left to end on its own.";
        // Needed before `thread` goes out of scope: destroying a joinable std::thread ends the
        // program.
        thread.detach();
    }
    s.window.reset();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The next use, after another Init for example, reads the file again.
    s.settings.reset();
}

// Works before Init as well; the first call for any setting may read the file.
int64_t LastCheckTime()
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return SettingsLocked(s).lastCheckTime;
}

void CheckWithUI()
{
    State& s = TheState();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.running) {
            PN_LOG_WARN << "Update checks have not been started.";
            return;
        }
        s.jobs.push_back(Job{Job::Check, true, {}});
        s.wake.notify_all();
    }
    // Comes ahead of the result even if the check is quick, because the result is posted to the
    // main thread, which is still busy here.
    Window().ShowChecking(s.application);
}

bool AutomaticChecks()
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return SettingsLocked(s).automatic;
}

namespace {
// Changes the settings under the lock, keeps them, and lets the thread
// count the next automatic check from them.
void ChangeSettings(const std::function<void(Settings&)>& change)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Runs under the mutex, so `change` may only touch the settings and must not call back into
    // this namespace.
    change(SettingsLocked(s));
    SaveSettingsLocked(s);
    // Without a running thread there is nothing to plan; Init does it from the saved values.
    if (s.running) {
        ScheduleAutomaticLocked(s);
        // The thread may be waiting for the old due time, or without a limit when checks were off,
        // and has to look again.
        s.wake.notify_all();
    }
}
} // namespace

void SetAutomaticChecks(bool on)
{
    ChangeSettings([on](Settings& settings) { settings.automatic = on; });
}

int64_t CheckInterval()
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return SettingsLocked(s).interval;
}

void SetCheckInterval(int64_t seconds)
{
    // Zero and negative values are ignored and the present interval stays.
    if (seconds > 0)
        ChangeSettings([seconds](Settings& settings) { settings.interval = seconds; });
}

} // namespace PN::UpdateCheck
