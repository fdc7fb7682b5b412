#pragma once
// One HTTP(S) transfer on the calling thread, set up the one way every
// transfer of the program is: http and https only (redirects too), the
// program's user agent, TLS certificates and host names verified, no signals,
// and given up when it stalls (TransferStallSeconds). Downloads, the scripts'
// web requests, update checks and crash reports all go through it.
//
//   PN::CurlRequest request;
//   request.url = url;
//   request.maxBytes = 1 << 20;
//   PN::CurlTransfer transfer(request);
//   const auto outcome = transfer.Perform([&](const char* data, size_t size) { … return true; });
//   if (outcome == PN::CurlTransfer::Outcome::completed) … transfer.Status() …

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace PN {

struct CurlRequest {
    std::string url;
    // A POST of this body (kept alive by the caller until Perform returns); a GET without one.
    const std::string* postBody = nullptr;
    // Header lines, "Name: value".
    std::vector<std::string> headers;
    // Redirects followed at most; 0 follows none.
    long maxRedirects = 10;
    // Whether a POST redirected stays a POST.
    bool postAfterRedirect = false;
    // Seconds; 0 leaves libcurl's own connect limit and no limit on the whole transfer.
    long connectTimeoutSeconds = 0;
    long timeoutSeconds = 0;
    // A body longer than this ends the transfer (Outcome::tooLarge); -1 for no limit.
    int64_t maxBytes = -1;
    // Ends the transfer when it turns true (Outcome::stopped); read on the transfer's thread.
    const std::atomic<bool>* stop = nullptr;
};

class CurlTransfer {
public:
    // Receives the body as it arrives; false ends the transfer (Outcome::refused).
    using DataHandler = std::function<bool(const char* data, size_t size)>;
    enum class Outcome { completed, stopped, tooLarge, refused, failed };

    explicit CurlTransfer(CurlRequest request);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Once. A transfer whose handle cannot be made fails with Error() saying so.
    Outcome Perform(const DataHandler& onData);

    // While the data arrives and afterwards: the HTTP status (0 before any
    // answer) and the length the server announced (-1 when it said none).
    long Status() const;
    int64_t ExpectedBytes() const;
    int64_t ReceivedBytes() const { return received_; }

    // After a failed transfer: libcurl's words for it.
    const std::string& Error() const { return error_; }
    // Whether no connection was made at all: no network, no name resolution,
    // nothing listening, or no answer in time.
    bool Unreachable() const { return unreachable_; }

private:
    struct Handle;
    friend struct CurlCallbacks;

    CurlRequest request_;
    std::unique_ptr<Handle> handle_;
    const DataHandler* onData_ = nullptr;
    int64_t received_ = 0;
    bool tooLarge_ = false;
    bool refused_ = false;
    bool unreachable_ = false;
    long status_ = 0;
    int64_t expected_ = -1;
    std::string error_;
};

// 60, or the whole number of seconds in PELTRANE_TRANSFER_STALL_SECONDS (for
// a slow or a very fast network), read at the first transfer: a transfer that
// moves less than a byte a second for that long is given up.
long TransferStallSeconds();

// Whether libcurl reads `url` as a URL whose scheme is http or https.
bool IsHttpURL(const std::string& url);

} // namespace PN
