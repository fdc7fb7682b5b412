/*
 * Gathers breadcrumbs, contexts, tags and a user id in one process-wide client and turns them into
 * event records on disk. A captured message copies that state under the client's lock, passes the
 * beforeSend hook, is written to the events folder, sent if a DSN is set, and remembered in
 * memory. For fatal signals, each change of state publishes a prepared record aimed at the pending
 * folder, and the next Init delivers what it finds there. Init must succeed before state is
 * accepted, and Close clears it.
 */
#include "Platform/CrashReport/CrashReport.h"
#include "Platform/CrashReport/FatalSnapshot.h"

#include <dirent.h>
#include <fstream>
#include <sstream>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace PN::CrashReport {
namespace {

// Limits the events held in memory for CapturedEvents; the files on disk are not counted or
// removed.
constexpr size_t kKeptEvents = 100;

// The lock guards every other member. It is not recursive, so functions that take it must not be
// called while it is held; helpers ending in Locked expect the caller to hold it.
struct Client {
    std::mutex lock;
    bool active = false;
    Options options;
    std::deque<Breadcrumb> breadcrumbs;
    std::map<std::string, Object> contexts;
    std::map<std::string, std::string> tags;
    std::string userId;
    std::deque<Event> captured;
};

Client& TheClient()
{
    static Client* client = new Client; // never destroyed: any thread may report during exit
    return *client;
}

// One clock reading supplies both parts, so the fraction belongs to its second: 1500000
// microseconds give 1970-01-01T00:00:01.500000Z.
std::string UTCTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(micros / 1000000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    snprintf(text + n, sizeof text - n, ".%06dZ", static_cast<int>(micros % 1000000));
    return text;
}

// A random (version 4) UUID without its hyphens, as the service writes event ids.
std::string NewEventId()
{
    // The generator is shared by all threads and changes with each draw, hence its own lock. Two
    // draws of the 32-bit random_device fill the 64-bit seed.
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32)};
    uint64_t high, low;
    {
        std::lock_guard<std::mutex> guard(lock);
        high = generator();
        low = generator();
    }
    // The thirteenth hex digit becomes 4, and the seventeenth one of 8, 9, a or b.
    high = (high & ~0xF000ull) | 0x4000ull;             // version 4
    low = (low & ~(3ull << 62)) | (2ull << 62);          // RFC 4122 variant
    char text[33];
    snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
             static_cast<unsigned long long>(low));
    return text;
}

bool MakeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    // Creates each level in turn: "/a/b" makes "/a", then "/a/b". The search starts at 1 so that a
    // leading slash does not yield an empty first part.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    // EEXIST is also reported when a plain file has the name, so the result is checked to be a
    // folder.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Written beside its final name and renamed, so a reader never sees half a record.
bool WriteRecord(const std::string& folder, const Event& event)
{
    const std::string text = EventToJSON(event);
    const std::string path = folder + "/" + event.id + ".json";
    const std::string temp = path + ".tmp";
    // O_EXCL refuses a temporary file that already exists, and the mode keeps the record readable
    // by its owner only.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A signal may interrupt the write before any byte is taken, which is no failure. A short
        // write just continues from where it stopped.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, otherwise a power loss could leave the final name on incomplete
    // contents.
    const bool written = done == text.size() && fsync(fd) == 0;
    close(fd);
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    // The rename survives a power loss only once the folder is flushed.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The record is already in place, so a folder that cannot be opened does not make the call
    // fail.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// Under the client's lock: an event of the current state, without time and message.
Event EventOfStateLocked(const Client& client, const std::string& level)
{
    Event event;
    event.id = NewEventId();
    event.level = level;
    event.release = client.options.release;
    event.environment = client.options.environment;
    event.userId = client.userId;
    event.tags = client.tags;
    event.contexts = client.contexts;
    event.breadcrumbs.assign(client.breadcrumbs.begin(), client.breadcrumbs.end());
    event.attachments = client.options.attachments;
    return event;
}

// Under the client's lock: the record a fatal signal would leave now.
void RefreshFatalSnapshotLocked(Client& client)
{
    // A signal handler cannot safely lock a mutex or allocate memory, so the record is prepared
    // here after every change. Without an installed handler that work is skipped.
    if (!detail::FatalHandlerInstalled())
        return;
    if (!client.active) {
        // An empty event and folder replace the last record, so the state from before Close is no
        // longer published.
        detail::PublishFatalSnapshot(Event(), std::string());
        return;
    }
    detail::PublishFatalSnapshot(EventOfStateLocked(client, "fatal"), client.options.databasePath + "/pending");
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Stores (and sends) an event that passed the hook.
bool Deliver(Client& client, const Event& event, const std::string& folder, const std::string& dsn)
{
    // The file comes first: an event that cannot be stored is neither sent nor remembered. The
    // result of sending is not looked at, so an unreachable service still counts as delivered.
    if (!WriteRecord(folder, event))
        return false;
    if (!dsn.empty())
        SendEventToDSN(dsn, EventToJSON(event));
    // Taken only now, so that disk and network work do not block other threads. Close may have run
    // meanwhile, in which case the event stays out of the cleared list.
    std::lock_guard<std::mutex> guard(client.lock);
    if (client.active) {
        client.captured.push_back(event);
        while (client.captured.size() > kKeptEvents)
            client.captured.pop_front();
    }
    return true;
}

// The records fatal signals left in earlier runs: through the hook, stored, sent.
void DeliverPendingRecords(Client& client, const Options& options)
{
    const std::string pending = options.databasePath + "/pending";
    DIR* dir = opendir(pending.c_str());
    if (!dir)
        return;
    // Names are collected before any file is handled, so the folder does not change while it is
    // being read.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The ending must be last and have something before it, which passes over names such as
        // "x.json.tmp".
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
            names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        const std::string path = pending + "/" + name;
        Event event;
        // A record that does not parse, or that the hook refuses, is dropped without being
        // delivered.
        if (EventFromJSON(ReadWhole(path), event) && (!options.beforeSend || options.beforeSend(event)))
            Deliver(client, event, options.databasePath + "/events", options.dsn);
        unlink(path.c_str());
    }
}

} // namespace

bool Init(Options options)
{
    // Ends any earlier session first, so a failed Init leaves reporting inactive and no old
    // breadcrumbs or tags carry over.
    Close();
    // Subfolder names are appended with a slash, so "/data/x//" becomes "/data/x". A lone "/" is
    // kept.
    while (options.databasePath.size() > 1 && options.databasePath.back() == '/')
        options.databasePath.pop_back();
    if (!MakeFolders(options.databasePath + "/events") || !MakeFolders(options.databasePath + "/pending"))
        return false;
    Client& client = TheClient();
    {
        std::lock_guard<std::mutex> guard(client.lock);
        client.options = options;
        client.active = true;
        RefreshFatalSnapshotLocked(client);
    }
    // Must follow the release of the lock, which Deliver takes itself. Because the client is
    // already active, delivered records also show up in CapturedEvents.
    DeliverPendingRecords(client, options);
    return true;
}

void Close()
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    client.active = false;
    client.options = Options();
    client.breadcrumbs.clear();
    client.contexts.clear();
    client.tags.clear();
    client.userId.clear();
    client.captured.clear();
    // Runs last, as it publishes the empty record only once active is false.
    RefreshFatalSnapshotLocked(client);
}

bool IsActive()
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    return client.active;
}

void AddBreadcrumb(Breadcrumb breadcrumb)
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    // A limit of 0 has to stop here: the loop below would otherwise call pop_front on an empty
    // queue.
    if (!client.active || client.options.maxBreadcrumbs == 0)
        return;
    // A time given by the caller is kept, so an event can be recorded after it happened.
    if (breadcrumb.timestamp.empty())
        breadcrumb.timestamp = UTCTimestamp();
    // Makes room before adding: with a limit of 3 and three stored, the oldest goes and the new
    // one becomes the third.
    while (client.breadcrumbs.size() >= client.options.maxBreadcrumbs)
        client.breadcrumbs.pop_front();
    client.breadcrumbs.push_back(std::move(breadcrumb));
    RefreshFatalSnapshotLocked(client);
}

// Replaces the whole object under that name rather than merging fields. While inactive the value
// is discarded, so nothing set before Init reaches a later event.
void SetContext(const std::string& name, Object value)
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    if (client.active)
        client.contexts[name] = std::move(value);
    RefreshFatalSnapshotLocked(client);
}

// Needs no check of active, since the map is empty whenever the client is inactive. An unknown
// name changes nothing.
void RemoveContext(const std::string& name)
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    client.contexts.erase(name);
    RefreshFatalSnapshotLocked(client);
}

// The last value given for a key wins; like contexts, tags are ignored while inactive.
void SetTag(const std::string& key, const std::string& value)
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    if (client.active)
        client.tags[key] = value;
    RefreshFatalSnapshotLocked(client);
}

void RemoveTag(const std::string& key)
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    client.tags.erase(key);
    RefreshFatalSnapshotLocked(client);
}

void SetUserId(const std::string& id)
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    if (client.active)
        client.userId = id;
    RefreshFatalSnapshotLocked(client);
}

// Returns the id of the stored event, or an empty string when reporting is inactive, the hook
// refuses the event or the record cannot be written.
std::string CaptureMessage(const std::string& level, const std::string& logger, const std::string& message)
{
    Client& client = TheClient();
    Event event;
    std::function<bool(Event&)> beforeSend;
    std::string folder;
    std::string dsn;
    {
        std::lock_guard<std::mutex> guard(client.lock);
        if (!client.active)
            return {};
        event = EventOfStateLocked(client, level);
        event.timestamp = UTCTimestamp();
        event.logger = logger;
        event.message = message;
        // The hook and paths are copied so that the rest runs without the lock. The hook may then
        // call back into functions such as SetTag without deadlock, and a Close on another thread
        // cannot pull the options away.
        beforeSend = client.options.beforeSend;
        folder = client.options.databasePath + "/events";
        dsn = client.options.dsn;
    }
    // The hook receives the event by reference, so its edits are what gets stored and sent.
    if (beforeSend && !beforeSend(event))
        return {};
    if (!Deliver(client, event, folder, dsn))
        return {};
    return event.id;
}

std::vector<Breadcrumb> Breadcrumbs()
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    return {client.breadcrumbs.begin(), client.breadcrumbs.end()};
}

std::map<std::string, Object> Contexts()
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    return client.contexts;
}

std::map<std::string, std::string> Tags()
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    return client.tags;
}

std::string UserId()
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    return client.userId;
}

// Returns a copy, with trailing slashes already removed from the database path; after Close it
// holds the defaults.
Options CurrentOptions()
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    return client.options;
}

// Oldest first and at most 100, including records of earlier runs that Init delivered.
std::vector<Event> CapturedEvents()
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    return {client.captured.begin(), client.captured.end()};
}

std::string EventFolder()
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    // Empty while inactive, so callers do not mistake "/events" at the root for the folder.
    return client.active ? client.options.databasePath + "/events" : std::string();
}

std::string PendingFolder()
{
    Client& client = TheClient();
    std::lock_guard<std::mutex> guard(client.lock);
    return client.active ? client.options.databasePath + "/pending" : std::string();
}

} // namespace PN::CrashReport
