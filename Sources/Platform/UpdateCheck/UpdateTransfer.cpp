#include "Platform/UpdateCheck/UpdateTransfer.h"

#include "Utils/Download.h"
#include "Utils/FileUtils.h"
#include "Utils/TempFile.h"
#include "Utils/Version.h"

#include "Platform/Curl/Curl.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace PN::UpdateCheck {

namespace {

struct Sink {
    std::function<void(const char*, size_t)> write;
    int64_t received = 0;
    int64_t maxBytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    const std::atomic<bool>* stop = nullptr;
};

size_t OnData(char* data, size_t size, size_t count, void* user)
{
    auto& sink = *static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (sink.received + int64_t(bytes) > sink.maxBytes) {
        sink.tooLarge = true;
        return 0;
    }
    try {
        sink.write(data, bytes);
    } catch (const std::exception&) {
        sink.writeFailed = true;
        return 0;
    }
    sink.received += int64_t(bytes);
    return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Sink*>(user)->stop->load() ? 1 : 0;
}

// Failures that mean no connection was made at all: no network, no name
// resolution, nothing listening, or no answer in time. The user is told to
// look at the network rather than given the transfer library's words alone.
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

void Transfer(const std::string& url, Sink& sink)
{
    CurlGlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw std::runtime_error("The transfer could not be set up.");
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled server is given up as a download gives it up.
    SetTransferLimits(c);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Peltrane/" PN_VERSION_TEXT);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
    const CURLcode result = curl_easy_perform(c);
    if (sink.stop->load())
        throw std::runtime_error("The transfer was stopped.");
    if (sink.tooLarge)
        throw std::runtime_error("The server sent more than expected.");
    if (sink.writeFailed)
        throw std::runtime_error("The downloaded data could not be written.");
    const std::string detail = error[0] ? error : curl_easy_strerror(result);
    if (IsUnreachable(result))
        throw std::runtime_error("The server cannot be reached: check the network connection. (" + detail + ")");
    if (result != CURLE_OK)
        throw std::runtime_error("The transfer failed: " + detail);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw std::runtime_error("The server answered with HTTP status " + std::to_string(status) + ".");
}

} // namespace

std::string FetchText(const std::string& url, int64_t maxBytes, const std::atomic<bool>& stop)
{
    std::string text;
    Sink sink;
    sink.write = [&](const char* data, size_t size) { text.append(data, size); };
    sink.maxBytes = maxBytes;
    sink.stop = &stop;
    Transfer(url, sink);
    return text;
}

void FetchToFile(const std::string& url, const std::string& destination, int64_t maxBytes,
                 const std::atomic<bool>& stop)
{
    const TempFileCleanerPtr temporary = ClaimTempSibling(destination);
    Sink sink;
    sink.write = [&](const char* data, size_t size) {
        WriteFully(temporary->file.FD(), data, size, "FetchToFile");
    };
    sink.maxBytes = maxBytes;
    sink.stop = &stop;
    Transfer(url, sink);
    if (!ReplaceItem(destination, temporary))
        throw std::runtime_error("The downloaded file could not be put in place.");
}

} // namespace PN::UpdateCheck
