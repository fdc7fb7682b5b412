#include "HTTPServer/HTTPServer.h"

#include "HTTPServer/ClientToken.h"
#include "HTTPServer/ConnectionGuard.h"
#include "HTTPServer/HTTPServerOptions.h"
#include "HTTPServer/RemoteRequest.h"
#include "HTTPServer/StaticFiles.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Utils/ServiceAnnouncement.h"

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <civetweb.h>

namespace PN {
namespace {

// Declared in this order so that a server still running at exit is stopped
// (its workers joined) before the state text they read goes away.
std::string gStateText;
HTTPServerOptions gOptions;
std::unique_ptr<HTTPServer> gServer;

const char* const kServiceType = "_http._tcp.,_pn-remote";

// The server is the kit's user data from mg_start until mg_stop returns,
// so a request never finds it missing or half destroyed.
HTTPServer* ServerOf(const mg_connection* connection)
{
    return static_cast<HTTPServer*>(mg_get_user_data(mg_get_context(connection)));
}

int BeginRequest(mg_connection* connection)
{
    auto* server = ServerOf(connection);
    if (!server)
        return 0;
    const mg_request_info* request = mg_get_request_info(connection);
    server->Guard().HeadArrived(request->remote_addr, request->remote_port);
    return server->HandleRequest(connection, request) ? 200 : 0;
}

int InitConnection(const mg_connection* connection, void**)
{
    if (auto* server = ServerOf(connection))
        server->Guard().Opened();
    return 0;
}

void EndRequest(const mg_connection* connection, int)
{
    auto* server = ServerOf(connection);
    const mg_request_info* request = mg_get_request_info(connection);
    if (server && request)
        server->Guard().Answered(request->remote_addr, request->remote_port);
}

int LogKitMessage(const mg_connection*, const char* message)
{
    // Trying a taken port is routine while looking for a free one.
    PN_LOG_DEBUG << "http server: " << message;
    return 1;
}

const char* HeaderOf(mg_connection* connection, const char* name)
{
    return mg_get_header(connection, name);
}

} // namespace

void SetHTTPServerOptions(const HTTPServerOptions& options)
{
    gOptions = options;
}

HTTPServerOptions CurrentHTTPServerOptions()
{
    return gOptions;
}

HTTPServer::HTTPServer()
    : stateWait_(gOptions.stateWait), authWait_(gOptions.authWait),
      maxWaitingStateRequests_(gOptions.waitingStateRequests), maxPendingAuth_(gOptions.pendingAuthRequests),
      testRoute_(gOptions.testRoute),
      guard_(std::make_unique<ConnectionGuard>(gOptions.connectionsPerAddress, gOptions.headTime)),
      documentRoot_(gOptions.documentRoot.empty() ? ProgramDirectory() + "/www" : gOptions.documentRoot)
{
    const std::string threads = std::to_string(gOptions.workerThreads);
    const std::string timeout = std::to_string(gOptions.requestTimeout.count());
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.begin_request = BeginRequest;
    callbacks.end_request = EndRequest;
    callbacks.init_connection = InitConnection;
    callbacks.log_message = LogKitMessage;

    for (int i = 0; i < gOptions.portCount && !context_; ++i) {
        const int port = gOptions.firstPort + i;
        const std::string listening =
            gOptions.listenAddress.empty() ? std::to_string(port) : gOptions.listenAddress + ":" + std::to_string(port);
        // The kit serves no file itself (no document root): every request
        // is answered by the callback, the page's files by ServeStaticFile.
        // A client gets requestTimeout to send its request, so one that
        // sends nothing holds a worker only that long.
        const char* options[] = {
            "listening_ports", listening.c_str(),
            "enable_keep_alive", "yes",
            "num_threads", threads.c_str(),
            "request_timeout_ms", timeout.c_str(),
            // Room for a burst of connections, which the guard then sorts out.
            "connection_queue", "256",
            "listen_backlog", "512",
            "enable_directory_listing", "no",
            "cgi_pattern", "",
            "ssi_pattern", "",
            "access_control_allow_origin", "",
            nullptr,
        };
        // The port and the names are known before the first request can come.
        port_ = port;
        guard_->SetLocalPort(port);
        ownOrigin_ = OwnOrigin(LocalHostNames(), port);
        context_ = mg_start(&callbacks, this, options);
    }
    if (!context_) {
        port_ = 0;
        throw std::runtime_error("couldn't start http server");
    }
    if (gOptions.announce) {
        RegisterDnsSdService(port_, kServiceType);
        announced_ = true;
    }
}

HTTPServer::~HTTPServer()
{
    if (announced_)
        UnregisterDnsSdService();
    std::set<PendingMainThreadCallPtr> pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        pending = pendingCalls_;
    }
    stateChanged_.notify_all();
    authTurn_.notify_all();
    // A worker may be waiting for the main thread, which is here: release it.
    for (const auto& call : pending)
        call->GiveUp();
    {
        // The kit sends nothing more once it is told to stop: the released
        // requests write their answers first. Bounded, for a client that
        // stalls inside its request.
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait_for(lock, std::chrono::seconds(2), [this] { return activeRequests_ == 0; });
    }
    mg_stop(context_);
    context_ = nullptr;
}

void HTTPServer::SetState(const std::string& text)
{
    if (text == gStateText)
        return;
    if (!gServer) {
        gStateText = text;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(gServer->mutex_);
        gStateText = text;
        gServer->clientsWithState_.clear();
    }
    gServer->stateChanged_.notify_all();
}

int HTTPServer::WaitingStateRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waitingStateRequests_;
}

const std::string& HTTPServer::State()
{
    return gStateText;
}

bool HTTPServer::HandleRequest(mg_connection* connection, const mg_request_info* request)
{
    const char* uri = request->local_uri ? request->local_uri : "";
    enum class Route { Eval, Auth, Ajax, Poll } route;
    if (std::strcmp(uri, "/eval") == 0)
        route = Route::Eval;
    else if (std::strcmp(uri, "/auth") == 0)
        route = Route::Auth;
    else if (std::strcmp(uri, "/ajax") == 0)
        route = Route::Ajax;
    else if (std::strcmp(uri, "/poll") == 0)
        route = Route::Poll;
    else {
        if (!testRoute_ || !testRoute_(connection, request))
            ServeStaticFile(documentRoot_, connection, request);
        return true;
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++activeRequests_;
    }
    struct Leave {
        HTTPServer* server;
        ~Leave()
        {
            std::lock_guard<std::mutex> lock(server->mutex_);
            if (--server->activeRequests_ == 0 && server->stopping_)
                server->idle_.notify_all();
        }
    } leave{this};

    const char* host = HeaderOf(connection, "Host");
    const char* origin = HeaderOf(connection, "Origin");
    if (!host || !ownOrigin_.IsOwnHost(host) || (origin && !ownOrigin_.IsOwnOrigin(origin))) {
        SendForbidden(connection);
        return true;
    }
    switch (route) {
    case Route::Eval: HandleEval(connection, request); break;
    case Route::Auth: HandleAuth(connection, request); break;
    case Route::Ajax: HandleStateRequest(connection, request, false); break;
    case Route::Poll: HandleStateRequest(connection, request, true); break;
    }
    return true;
}

std::string HTTPServer::TokenOf(mg_connection* connection) const
{
    const char* cookies = HeaderOf(connection, "Cookie");
    if (!cookies)
        return {};
    char token[128];
    const int n = mg_get_cookie(cookies, ClientTokenCookieName(port_).c_str(), token, sizeof token);
    return n > 0 ? std::string(token, static_cast<size_t>(n)) : std::string();
}

bool HTTPServer::IsAuthorized(const std::string& clientID, const std::string& token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = authorizedClients_.find(clientID);
    return it != authorizedClients_.end() && !token.empty() && SameClientToken(it->second, token);
}

std::optional<bool> HTTPServer::CallOnMainThread(std::function<bool()> call,
                                                 std::optional<PendingMainThreadCall::Clock::time_point> deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_)
        return std::nullopt;
    const PendingMainThreadCallPtr pending = PendingMainThreadCall::Post(std::move(call));
    pendingCalls_.insert(pending);
    lock.unlock();
    const std::optional<bool> result = pending->Wait(deadline);
    lock.lock();
    pendingCalls_.erase(pending);
    return result;
}

void HTTPServer::HandleAuth(mg_connection* connection, const mg_request_info* request)
{
    const RemoteForm form(connection);
    const std::string clientName = form.Field("clientName");
    const std::string clientID = form.Field("clientID");
    const std::string isTempID = form.Field("isTempID");
    std::string body = "false";
    if (clientName.empty() || clientID.empty() || isTempID.empty()) {
        SendRemoteReply(connection, body);
        return;
    }
    const std::string scriptID = isTempID == "true" ? std::string() : clientID;
    // The id is the client's own choice and travels in every request, so it
    // names a device and proves nothing: a device allowed for good is known
    // by the token it was given, and each acceptance hands over a fresh one.
    const std::string presented = TokenOf(connection);
    const std::string presentedDigest = presented.empty() ? std::string() : ClientTokenDigest(presented);
    const std::string issued = NewClientToken();
    const std::string issuedDigest = ClientTokenDigest(issued);

    // One pending request per address and a few in all, and the scripts
    // asked one at a time (their question is a dialog): neither the main
    // thread nor the screen is a queue that any host may fill.
    const std::string address = request->remote_addr;
    const auto deadline = PendingMainThreadCall::Clock::now() + authWait_;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_ || static_cast<int>(pendingAuthAddresses_.size()) >= maxPendingAuth_ ||
            !pendingAuthAddresses_.insert(address).second) {
            lock.unlock();
            SendRemoteReply(connection, body);
            return;
        }
        authTurn_.wait_until(lock, deadline, [this] { return !askingScripts_ || stopping_; });
        if (askingScripts_ || stopping_) {
            pendingAuthAddresses_.erase(address);
            lock.unlock();
            SendRemoteReply(connection, body);
            return;
        }
        askingScripts_ = true;
    }
    // Past the deadline the question is withdrawn: its dialog closes, and
    // an answer given later counts for nothing.
    const std::optional<bool> accepted = CallOnMainThread(
        [scriptID, clientName, presentedDigest, issuedDigest] {
            return AuthClient(scriptID, clientName, presentedDigest, issuedDigest);
        },
        deadline);

    std::string cookie;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        askingScripts_ = false;
        authTurn_.notify_one();
        pendingAuthAddresses_.erase(address);
        if (accepted.value_or(false) && !stopping_) {
            authorizedClients_[clientID] = issued;
            cookie = ClientTokenCookieHeader(port_, issued, !scriptID.empty());
            body = gStateText;
        }
    }
    SendRemoteReply(connection, body, cookie);
}

void HTTPServer::HandleEval(mg_connection* connection, const mg_request_info*)
{
    const RemoteForm form(connection);
    const std::string clientID = form.Field("clientID");
    const std::string fun = form.Field("fun");
    const std::string token = TokenOf(connection);
    if (!IsAuthorized(clientID, token)) {
        SendRemoteReply(connection, std::string());
        return;
    }
    // A device the user has forgotten since it was let in ends its session
    // at its next command; the question is asked on the main thread anyway.
    bool forgotten = false;
    if (IsRemoteCommand(fun)) {
        const std::string digest = ClientTokenDigest(token);
        forgotten = !CallOnMainThread(
                         [fun, digest] {
                             if (IsForgottenClient(digest))
                                 return false;
                             return RunSCM(fun);
                         },
                         std::nullopt)
                         .value_or(true);
    }
    std::string body;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (forgotten) {
            const auto it = authorizedClients_.find(clientID);
            if (it != authorizedClients_.end() && SameClientToken(it->second, token))
                authorizedClients_.erase(it);
        } else if (!stopping_) {
            body = gStateText;
        }
    }
    SendRemoteReply(connection, body);
}

void HTTPServer::HandleStateRequest(mg_connection* connection, const mg_request_info*, bool poll)
{
    const RemoteForm form(connection);
    const std::string clientID = form.Field("clientID");
    std::string body;
    if (!IsAuthorized(clientID, TokenOf(connection))) {
        SendRemoteReply(connection, body);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + stateWait_;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Past the cap a long poll answers at once, as "/poll" does, so that
        // waits never take every worker.
        const bool wait = !poll && waitingStateRequests_ < maxWaitingStateRequests_;
        if (wait && !stopping_) {
            ++waitingStateRequests_;
            while (clientsWithState_.count(clientID) && !stopping_) {
                if (stateChanged_.wait_until(lock, deadline) == std::cv_status::timeout)
                    break;
            }
            --waitingStateRequests_;
        }
        if (!stopping_) {
            clientsWithState_.insert(clientID);
            body = gStateText;
        }
    }
    SendRemoteReply(connection, body);
}

// ------------------------------------------------------------ process-wide operations

void StartHTTPServer()
{
    if (gServer)
        return;
    gServer = std::make_unique<HTTPServer>();
}

void StopHTTPServer()
{
    // Unpublished first, so that pushes made meanwhile only store the text.
    std::unique_ptr<HTTPServer> server = std::move(gServer);
    server.reset();
}

int HTTPServerPort()
{
    return gServer ? gServer->Port() : 0;
}

bool IsHTTPServerRunning()
{
    return gServer && gServer->Port() != 0;
}

int HTTPServerWaitingStateRequests()
{
    return gServer ? gServer->WaitingStateRequests() : 0;
}

std::string HTTPServerAddress()
{
    return "http://" + LocalIPv4Address() + ":" + std::to_string(HTTPServerPort());
}

bool IsRemoteCommand(const std::string& name)
{
    static const std::array<const char*, 5> commands = {
        "remote-move-start", "remote-play-pause", "remote-move-end", "remote-record", "remote-place-marker",
    };
    for (const char* command : commands)
        if (name == command)
            return true;
    return false;
}

} // namespace PN
