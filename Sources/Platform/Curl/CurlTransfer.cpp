/*
 * Runs one HTTP or HTTPS request through libcurl's easy interface, blocking the calling thread
 * until it ends. Perform builds the handle and starts libcurl, which calls back into CurlCallbacks
 * with the transfer itself as user data. The callbacks pass the body on to the caller's handler
 * and end the transfer early, recording an exceeded limit or a refusal in flags. Perform then
 * saves the status and length, frees the handle, and turns the flags and libcurl's result into one
 * outcome.
 */
#include "Platform/Curl/CurlTransfer.h"

#include "Platform/Curl/Curl.h"

#include <cstdlib>

namespace PN {
namespace {

const char kProtocols[] = "http,https";

// libcurl reports one timeout code for the connect limit, the whole-transfer limit and the stall
// limit, so all three count here.
bool IsUnreachable(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        return true;
    default:
        return false;
    }
}

} // namespace

// Holds what libcurl points into during a transfer. The easy handle is cleaned up before the
// header list because it refers to that list without copying it. Perform normally frees the handle
// itself and sets it to null, leaving just the list for the destructor.
struct CurlTransfer::Handle {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};

    ~Handle()
    {
        if (curl)
            curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
    }
};

CurlTransfer::CurlTransfer(CurlRequest request) : request_(std::move(request)), handle_(std::make_unique<Handle>()) {}

// Defined here because destroying the unique_ptr needs the complete Handle type, which the header
// only declares.
CurlTransfer::~CurlTransfer() = default;

struct CurlCallbacks {
    static size_t OnData(char* data, size_t size, size_t count, void* user);
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

// Returning anything but the byte count makes libcurl abort the transfer. The limit is tested
// before the handler sees the chunk: with maxBytes 10 and 8 received, 2 more bytes pass, while 3
// more would make 11, so the whole chunk is withheld.
size_t CurlCallbacks::OnData(char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<CurlTransfer*>(user);
    const size_t bytes = size * count;
    if (t.request_.stop && t.request_.stop->load())
        return 0;
    if (t.request_.maxBytes >= 0 && t.received_ + int64_t(bytes) > t.request_.maxBytes) {
        t.tooLarge_ = true;
        return 0;
    }
    if (!(*t.onData_)(data, bytes)) {
        t.refused_ = true;
        return 0;
    }
    // Counted after the handler accepts, so ReceivedBytes called inside the handler does not yet
    // include the current chunk.
    t.received_ += int64_t(bytes);
    return bytes;
}

// libcurl calls this regularly even while no data arrives, so a stop request is noticed during a
// wait for the server. A non-zero result aborts the transfer.
int CurlCallbacks::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& t = *static_cast<CurlTransfer*>(user);
    return t.request_.stop && t.request_.stop->load() ? 1 : 0;
}

// Meant for one call per object: the flags, the byte count and the header list are not reset. The
// handler is kept by pointer and used only until this returns.
CurlTransfer::Outcome CurlTransfer::Perform(const DataHandler& onData)
{
    CurlGlobalInit();
    Handle& h = *handle_;
    h.curl = curl_easy_init();
    if (!h.curl) {
        error_ = "The transfer could not be set up.";
        return Outcome::failed;
    }
    onData_ = &onData;
    CURL* c = h.curl;
    curl_easy_setopt(c, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    if (request_.maxRedirects > 0) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, request_.maxRedirects);
    }
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which would be unsuitable with transfers
    // on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h.error);
    curl_easy_setopt(c, CURLOPT_USERAGENT, PN_USER_AGENT);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    // A server that stops answering must not hold the transfer for ever.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, TransferStallSeconds());
    if (request_.connectTimeoutSeconds > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request_.connectTimeoutSeconds);
    if (request_.timeoutSeconds > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, request_.timeoutSeconds);
    for (const std::string& line : request_.headers)
        h.headers = curl_slist_append(h.headers, line.c_str());
    if (request_.postBody) {
        // Some servers never answer the interim "continue"; the body goes at once.
        h.headers = curl_slist_append(h.headers, "Expect:");
        // The size is given because the body may contain zero bytes. libcurl does not copy the
        // data, so the caller's string must outlive the transfer.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.postBody->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request_.postBody->data());
        // Without this, libcurl turns a POST into a GET when it follows a 301, 302 or 303.
        if (request_.postAfterRedirect)
            curl_easy_setopt(c, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    if (h.headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CurlCallbacks::OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    // The progress callback is called only when progress reporting is switched on.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);

    const CURLcode result = curl_easy_perform(c);
    // Both calls query the live handle, so they must run before the cleanup; once curl is null
    // they return these saved values.
    status_ = Status();
    expected_ = ExpectedBytes();
    curl_easy_cleanup(c);
    h.curl = nullptr;
    onData_ = nullptr;
    if (result != CURLE_OK) {
        // The error buffer usually has more detail than the generic text for the code, but it can
        // be empty.
        error_ = h.error[0] ? h.error : curl_easy_strerror(result);
        unreachable_ = IsUnreachable(result);
    }
    // An abort from a callback reaches here as a libcurl error, so its cause is checked before the
    // result. A stop request comes first and wins even over a transfer that had just completed.
    if (request_.stop && request_.stop->load())
        return Outcome::stopped;
    if (tooLarge_)
        return Outcome::tooLarge;
    if (refused_)
        return Outcome::refused;
    return result == CURLE_OK ? Outcome::completed : Outcome::failed;
}

long CurlTransfer::Status() const
{
    if (!handle_->curl)
        return status_;
    long code = 0;
    curl_easy_getinfo(handle_->curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

int64_t CurlTransfer::ExpectedBytes() const
{
    if (!handle_->curl)
        return expected_;
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle_->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    return length;
}

long TransferStallSeconds()
{
    // Read once: transfers start on threads of their own.
    static const long seconds = [] {
        // Only a whole number from 1 to 86400 is accepted: "90" gives 90, while "90s", "0" and
        // "86401" fall back to 60.
        const char* value = std::getenv("PELTRANE_TRANSFER_STALL_SECONDS");
        if (value && *value) {
            char* end = nullptr;
            const long given = std::strtol(value, &end, 10);
            if (*end == '\0' && given > 0 && given <= 24 * 3600)
                return given;
        }
        return 60L;
    }();
    return seconds;
}

bool IsHttpURL(const std::string& url)
{
    CURLU* parsed = curl_url();
    if (!parsed)
        return false;
    char* scheme = nullptr;
    bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              (std::string(scheme) == "http" || std::string(scheme) == "https");
    curl_free(scheme);
    curl_url_cleanup(parsed);
    return ok;
}

} // namespace PN
