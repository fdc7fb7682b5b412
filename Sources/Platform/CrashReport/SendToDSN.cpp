// Sending a record to the service a DSN names. Nothing is built in: without a
// configured DSN no record leaves the machine.
#include "Platform/CrashReport/CrashReport.h"

#include "Platform/Curl/CurlTransfer.h"

namespace PN::CrashReport {
namespace {

struct DSN {
    std::string key;
    std::string storeURL;
};

// "scheme://key@host[:port]/[path/]project"
bool ParseDSN(const std::string& text, DSN& dsn)
{
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos)
        return false;
    const std::string protocol = text.substr(0, scheme);
    if (protocol != "http" && protocol != "https")
        return false;
    const size_t at = text.find('@', scheme + 3);
    const size_t slash = text.rfind('/');
    if (at == std::string::npos || slash == std::string::npos || slash < at || slash + 1 >= text.size())
        return false;
    dsn.key = text.substr(scheme + 3, at - scheme - 3);
    const size_t colon = dsn.key.find(':');
    if (colon != std::string::npos)
        dsn.key.resize(colon);
    const std::string hostAndPath = text.substr(at + 1, slash - at - 1);
    const std::string project = text.substr(slash + 1);
    dsn.storeURL = protocol + "://" + hostAndPath + "/api/" + project + "/store/";
    return !dsn.key.empty();
}

} // namespace

bool SendEventToDSN(const std::string& dsnText, const std::string& json)
{
    DSN dsn;
    if (!ParseDSN(dsnText, dsn))
        return false;
    CurlRequest request;
    request.url = dsn.storeURL;
    request.postBody = &json;
    request.headers = {"Content-Type: application/json",
                       "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=peltrane-crashreport/1.0, sentry_key=" +
                           dsn.key};
    request.maxRedirects = 0;
    // The record is already stored; a receiver slow to answer must not hold
    // up the program that reports.
    request.timeoutSeconds = 5;
    CurlTransfer transfer(request);
    const bool sent = transfer.Perform([](const char*, size_t) { return true; }) == CurlTransfer::Outcome::completed;
    return sent && transfer.Status() >= 200 && transfer.Status() < 300;
}

} // namespace PN::CrashReport
