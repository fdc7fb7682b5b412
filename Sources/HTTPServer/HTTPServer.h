#pragma once
// The remote-control web server: a phone or browser on the local network
// loads the remote page from the www folder, asks the scripts to accept it
// ("/auth"), runs the five remote commands ("/eval") and follows the state
// text that the scripts publish ("/ajax" waits for a change, "/poll" does not).
//
// The web kit owns the socket and the worker threads; this server answers
// the four routes and serves the page's files itself (StaticFiles.h). Script calls never run on a worker: they
// are posted to the main thread, and the worker waits without holding a lock.
//
// Start, stop, the port and pushes of the state belong to the main thread.

#include "HTTPServer/OwnOrigin.h"
#include "HTTPServer/PendingMainThreadCall.h"
#include "Utils/GuileUtils/SCMFwd.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

struct mg_connection;
struct mg_context;
struct mg_request_info;

namespace PN {

class ConnectionGuard;

// Starts the process-wide server when none runs. Throws std::runtime_error
// "couldn't start http server" when no port of the range could be opened.
void StartHTTPServer();
// Stops it when one runs; requests still waiting are answered at once.
void StopHTTPServer();
// The running server's port, 0 when none runs.
int HTTPServerPort();
bool IsHTTPServerRunning();
// How many "/ajax" requests wait for a change now (0 when no server runs).
int HTTPServerWaitingStateRequests();
// "http://<first non-loopback IPv4 address>:<port>" (port 0 when stopped).
std::string HTTPServerAddress();

// The compact JSON text of the value and a newline become the state text
// (Guile mode, main thread).
void PushAppState(SCM value);

// Script calls made for requests (main thread): a remote command by name, and
// "remote-auth-client", whose answer accepts unless it is #f. Beside the id
// and the name, the scripts get the digest of the token the client presented
// ("" for none), by which they recognise a device they allowed for good, and
// the digest of the token that acceptance now hands over, which they keep
// instead.
bool RunSCM(const std::string& name);
bool AuthClient(const std::string& clientID, const std::string& clientName, const std::string& presentedDigest,
                const std::string& issuedDigest);
// "remote-client-forgotten?": whether the user has forgotten, since, the
// device let in with the token of that digest (false when the scripts do not say).
bool IsForgottenClient(const std::string& tokenDigest);

// The remote commands that "/eval" may run, matched exactly.
bool IsRemoteCommand(const std::string& name);

// "run-http-server", "stop-http-server", "http-server-port",
// "http-server-address" and "push-app-state".
void RegisterHTTPServerSchemeProcedures();

class HTTPServer {
public:
    // Listens on the first free port of the configured range.
    HTTPServer();
    // Waiting requests are answered, then the kit's workers are joined.
    ~HTTPServer();
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    int Port() const { return port_; }
    int WaitingStateRequests();

    // Replaces the process-wide state text and wakes the long polls; an
    // identical text changes nothing.
    static void SetState(const std::string& text);
    static const std::string& State();

    // Counts each address's connections and the time their heads take.
    ConnectionGuard& Guard() { return *guard_; }

    // True when the request was one of the four routes (answered here).
    bool HandleRequest(mg_connection* connection, const mg_request_info* request);

private:
    void HandleEval(mg_connection* connection, const mg_request_info* request);
    void HandleAuth(mg_connection* connection, const mg_request_info* request);
    void HandleStateRequest(mg_connection* connection, const mg_request_info* request, bool poll);

    bool IsAuthorized(const std::string& clientID, const std::string& token);
    std::string TokenOf(mg_connection* connection) const;

    // Runs `call` on the main thread; nothing when the server stops or the
    // deadline passes first.
    std::optional<bool> CallOnMainThread(std::function<bool()> call,
                                         std::optional<PendingMainThreadCall::Clock::time_point> deadline);

    bool stopping_ = false;
    std::map<std::string, std::string> authorizedClients_; // id → token of its latest acceptance
    std::set<std::string> clientsWithState_;
    std::set<std::string> pendingAuthAddresses_; // "/auth" requests waiting, by address
    bool askingScripts_ = false;                  // one "/auth" is with the scripts
    std::condition_variable authTurn_;            // askingScripts_ fell, or stopping
    std::set<PendingMainThreadCallPtr> pendingCalls_;
    int waitingStateRequests_ = 0;
    int activeRequests_ = 0; // inside a route handler
    std::mutex mutex_;
    std::condition_variable stateChanged_;
    std::condition_variable idle_; // activeRequests_ fell to 0 while stopping
    mg_context* context_ = nullptr;
    int port_ = 0;
    bool announced_ = false;
    OwnOrigin ownOrigin_;
    std::chrono::milliseconds stateWait_;
    std::chrono::milliseconds authWait_;
    int maxWaitingStateRequests_;
    int maxPendingAuth_;
    std::function<bool(mg_connection*, const mg_request_info*)> testRoute_;
    std::unique_ptr<ConnectionGuard> guard_; // outlives the kit: stopped after mg_stop
    std::string documentRoot_;
};

} // namespace PN
