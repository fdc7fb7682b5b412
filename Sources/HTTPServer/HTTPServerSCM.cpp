// The scripts' side of the remote-control server: the procedures that start,
// stop and describe it and publish the state, and the script calls that its
// requests make on the main thread.

#include "HTTPServer/HTTPServer.h"

#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"

#include <mutex>
#include <sstream>

namespace PN {

void PushAppState(SCM value)
{
    // The whole value is converted and written out before SetState is called, so a conversion that
    // throws leaves the published state as it was.
    const Serial::Value state = FromSCM<Serial::Value>(value, 0, "FromSCM");
    std::ostringstream text;
    Serial::Write(state, text, 0);
    HTTPServer::SetState(text.str());
}

// The script's own result is dropped: true means only that the call returned. The name is not
// checked here; IsRemoteCommand holds the list of permitted ones.
bool RunSCM(const std::string& name)
{
    CallGuile(GuileCallSite(name.c_str()));
    return true;
}

bool AuthClient(const std::string& clientID, const std::string& clientName, const std::string& presentedDigest,
                const std::string& issuedDigest)
{
    // The argument order is the contract with the script. All four are strings, so swapping the
    // two digests would still compile.
    return CallGuile<bool>("remote-auth-client", clientID, clientName, presentedDigest, issuedDigest);
}

bool IsForgottenClient(const std::string& tokenDigest)
{
    return CallGuile<bool>("remote-client-forgotten?", tokenDigest);
}

namespace {

void run_http_server()
{
    StartHTTPServer();
}

void stop_http_server()
{
    StopHTTPServer();
}

int http_server_port()
{
    return HTTPServerPort();
}

std::string http_server_address()
{
    return HTTPServerAddress();
}

void push_app_state(SCM value)
{
    PushAppState(value);
}

} // namespace

void RegisterHTTPServerSchemeProcedures()
{
    // Static storage lets the lambda below use the table without capturing it. A new procedure
    // needs its own row here to be added.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("run-http-server", run_http_server),
        PN_SCHEME_PROCEDURE("stop-http-server", stop_http_server),
        PN_SCHEME_PROCEDURE("http-server-address", http_server_address),
        PN_SCHEME_PROCEDURE("http-server-port", http_server_port),
        PN_SCHEME_PROCEDURE("push-app-state", push_app_state),
    };
    // Repeated calls register nothing more, also when they come from several threads.
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
