// Sending a record to the service a DSN names. Nothing is built in: without a
// configured DSN no record leaves the machine.
#include "Platform/CrashReport/CrashReport.h"

#include "Platform/Curl/Curl.h"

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

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

} // namespace

bool SendEventToDSN(const std::string& dsnText, const std::string& json)
{
    DSN dsn;
    if (!ParseDSN(dsnText, dsn))
        return false;
    CurlGlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    const std::string auth =
        "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=peltrane-crashreport/1.0, sentry_key=" + dsn.key;
    headers = curl_slist_append(headers, auth.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, dsn.storeURL.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK && status >= 200 && status < 300;
}

} // namespace PN::CrashReport
