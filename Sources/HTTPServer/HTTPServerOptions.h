#pragma once
// How the next remote-control server is started. The program keeps the
// defaults; tests listen on loopback only, shorten the waits and leave the
// service unannounced.

#include <chrono>
#include <functional>
#include <string>

struct mg_connection;
struct mg_request_info;

namespace PN {

struct HTTPServerOptions {
    // Empty: every local address, so that a phone on the local network reaches it.
    std::string listenAddress;
    // Ports tried in turn, firstPort .. firstPort + portCount - 1.
    int firstPort = 3000;
    int portCount = 100;
    // Empty: ProgramDirectory() + "/www".
    std::string documentRoot;
    bool announce = true;
    // Enough that clients which send nothing, or stall inside a request,
    // cannot take them all: each is held for at most requestTimeout.
    int workerThreads = 64;
    // How long the kit waits for a request's head and body (and for a
    // client to take a reply).
    std::chrono::milliseconds requestTimeout{5000};
    // How long a request head may take to arrive, counted from the
    // connection's start or the previous answer; the connection is then shut.
    std::chrono::milliseconds headTime{2000};
    // Connections one address may hold at once; those beyond are shut at
    // once. A browser opens six to a host.
    int connectionsPerAddress = 12;
    // How long "/ajax" waits for a change of the state text.
    std::chrono::milliseconds stateWait{10000};
    // How long "/auth" waits for the scripts' answer before refusing.
    std::chrono::milliseconds authWait{60000};
    // At most this many "/auth" requests wait at once, from all addresses
    // together (one per address); the scripts are asked one at a time.
    int pendingAuthRequests = 8;
    // At most this many "/ajax" requests wait at once; the workers left over
    // keep "/poll", "/eval", "/auth" and the page answering.
    int waitingStateRequests = 5;
    // Tests only: asked about every request outside the four routes before
    // the kit serves a file; true when it answered.
    std::function<bool(mg_connection*, const mg_request_info*)> testRoute;
};

// Applies to servers started from now on.
void SetHTTPServerOptions(const HTTPServerOptions& options);
HTTPServerOptions CurrentHTTPServerOptions();

} // namespace PN
