#pragma once
// The in-process crash-report client: breadcrumbs, contexts, tags and the user
// id that go with every report, and message events kept as event records (one
// JSON file each) in the client's database folder.
//
// Until Init succeeds, and after Close, every call does nothing: a run without
// crash reporting ("--console") costs nothing. All calls are thread-safe.
//
// Records are sent to the service only when a DSN is configured. A fatal
// signal, once the handler is installed, leaves a pending record that the
// next Init runs through the before-send hook, stores and sends.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace PN::CrashReport {

// A context is a flat JSON object.
using Value = std::variant<bool, int64_t, double, std::string>;
using Object = std::map<std::string, Value>;

struct Breadcrumb {
    std::string type = "default";
    std::string message;
    std::string level = "info"; // "debug", "info", "warning", "error" or "fatal"
    std::string category;
    std::string timestamp; // set when added: UTC, "2024-05-01T12:00:00.000000Z"
};

struct Event {
    std::string id; // 32 lower-case hexadecimal digits
    std::string timestamp;
    std::string level;
    std::string logger;
    std::string message;
    std::string release;
    std::string environment;
    std::string userId;
    std::map<std::string, std::string> tags;
    std::map<std::string, Object> contexts;
    std::vector<Breadcrumb> breadcrumbs;
    std::vector<std::string> attachments;
};

struct Options {
    std::string release;
    std::string databasePath; // made when missing
    std::string dsn;          // the service to send to; empty keeps records local
    std::string environment;
    size_t maxBreadcrumbs = 300;
    // Sees every event before it is stored and may change it; false drops it.
    // Runs outside the client's lock, so it may call the client.
    std::function<bool(Event&)> beforeSend;
    std::vector<std::string> attachments; // files named in every event record
};

// Starts the client (ending an earlier one). False, with the client inactive,
// when the database folder cannot be made.
bool Init(Options options);
// Ends the client and forgets its state; stored records stay on disk.
void Close();
bool IsActive();

void AddBreadcrumb(Breadcrumb breadcrumb);
void SetContext(const std::string& name, Object value);
void RemoveContext(const std::string& name);
void SetTag(const std::string& key, const std::string& value);
void RemoveTag(const std::string& key);
void SetUserId(const std::string& id);

// Makes an event of the current state with this level, logger name (may be
// empty) and message, runs the before-send hook and stores it. Returns the
// event id, or empty when the client is inactive, the hook dropped the event or
// the record could not be written.
std::string CaptureMessage(const std::string& level, const std::string& logger, const std::string& message);

// Reading the state back (diagnostics and tests).
std::vector<Breadcrumb> Breadcrumbs();
std::map<std::string, Object> Contexts();
std::map<std::string, std::string> Tags();
std::string UserId();
Options CurrentOptions();
// The events stored since Init, oldest first (the last 100).
std::vector<Event> CapturedEvents();
// The folder holding the event records, "<database>/events".
std::string EventFolder();

// The JSON text of an event record, and back (false for text that is not one).
std::string EventToJSON(const Event& event);
bool EventFromJSON(const std::string& text, Event& event);

// Installs, once, a handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on
// an alternate stack: it writes a fatal record of the state at the last
// change into "<database>/pending" with async-signal-safe calls only, then
// hands the signal to the handler that was there before (or the default).
void InstallFatalSignalHandler();

// "<database>/pending".
std::string PendingFolder();

// Posts an event record to the DSN's store endpoint ("http://key@host:port/
// project" → "http://host:port/api/project/store/"); false on any failure.
bool SendEventToDSN(const std::string& dsn, const std::string& json);

} // namespace PN::CrashReport
