/*
 * Builds HTTP replies as text and writes them straight to the civetweb connection. For a byte
 * range, PrepareRange lets ParseRange read the header and BoundRange fit the result to the
 * resource, and itself sends the 400 or 416 when there is nothing to serve. ServeFile goes on only
 * after that, sending one header block and then the file's bytes from the offsets it was given.
 * The allowed origin is the state shared between requests; it sits behind a mutex and reaches the
 * replies through CORSHeaders.
 */
#include "HTTPServer/HTTPReplies.h"

#include "HTTPServer/HTTPServer.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"

#include <boost/lexical_cast.hpp>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <civetweb.h>

namespace PN {
namespace {

std::mutex gOriginMutex;
std::string gAllowedOrigin;

// Compares names without regard to case, as HTTP header names require, and returns the first
// match. The pointer is into the request info, so it must not outlive the request; null means the
// header is absent.
const char* HeaderValue(const mg_request_info* info, const char* name)
{
    for (int i = 0; i < info->num_headers; ++i)
        if (strcasecmp(info->http_headers[i].name, name) == 0)
            return info->http_headers[i].value;
    return nullptr;
}

void Send(mg_connection* connection, const std::string& text)
{
    (void)mg_write(connection, text.data(), text.size());
}

} // namespace

void SetAllowedOrigin(const std::string& origin)
{
    std::lock_guard<std::mutex> lock(gOriginMutex);
    gAllowedOrigin = origin;
}

std::string AllowedOrigin()
{
    {
        // The inner block copies the setting under the lock and releases it before
        // HTTPServerAddress is called, so the address lookup never holds up other requests.
        std::lock_guard<std::mutex> lock(gOriginMutex);
        if (!gAllowedOrigin.empty())
            return gAllowedOrigin;
    }
    return HTTPServerAddress();
}

std::string CORSHeaders(const mg_request_info* info)
{
    const std::string allowed = AllowedOrigin();
    const char* origin = HeaderValue(info, "Origin");
    // Only ever the setting: equal to it, the request's origin names the same.
    const std::string named = origin && allowed == origin ? std::string(origin) : allowed;
    // Each line ends in CRLF and no blank line follows, so callers can put this between other
    // header lines and must end the header block themselves.
    return "Access-Control-Max-Age: 3628800\r\nAccess-Control-Allow-Origin: " + named +
           "\r\nAccess-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Headers: Content-Type, X-CSRF-Token\r\n";
}

std::string VideoMIMEType(const std::string& path)
{
    const std::string extension = LowercaseExtension(path);
    if (extension == "webm")
        return "video/webm";
    if (extension == "mov")
        return "video/quicktime";
    if (extension == "m4v" || extension == "mp4")
        return "video/mp4";
    if (extension == "mkv")
        return "video/x-matroska";
    return {};
}

void SendStatusReply(mg_connection* connection, const mg_request_info* info, int code)
{
    // The zero Content-Length matters with keep-alive: it tells the client that the reply is over
    // and the connection is free for the next request.
    Send(connection, "HTTP/1.1 " + std::to_string(code) + " OK\r\nContent-Type: text/plain\r\n" + CORSHeaders(info) +
                         "Cache-Control: no-cache\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
}

void ParseRange(const mg_request_info* info, int64_t total, bool& isRange, int64_t& first, int64_t& last)
{
    isRange = false;
    for (int i = 0; i < info->num_headers; ++i) {
        if (strcasecmp(info->http_headers[i].name, "Range") != 0)
            continue;
        const std::string value = info->http_headers[i].value;
        // Another unit or a list of ranges ends the search; what an earlier Range header gave
        // stays, otherwise the whole resource is served.
        if (value.size() < 6 || value.find(',') != std::string::npos || value.rfind("bytes=", 0) != 0)
            break;
        const std::string rest = value.substr(6);
        const size_t dash = rest.find('-');
        // A lone "-" stops here, so an empty first part below always comes with a non-empty last
        // part.
        if (rest.size() < 2 || dash == std::string::npos)
            break;
        const std::string firstPart = rest.substr(0, dash), lastPart = rest.substr(dash + 1);
        int64_t f, l;
        if (!firstPart.empty()) {
            f = boost::lexical_cast<int64_t>(firstPart);
            l = lastPart.empty() ? total - 1 : boost::lexical_cast<int64_t>(lastPart);
        } else {
            // A suffix counts back from the end: with total 1000, "bytes=-200" gives 800 to 999.
            // "bytes=-1500" gives first = -500, which BoundRange recognises by its sign.
            f = total - boost::lexical_cast<int64_t>(lastPart);
            l = total - 1;
        }
        // An open end starting at or past the end is still a range: one
        // that cannot be satisfied, not a request for the whole resource.
        if (l >= f || (!firstPart.empty() && lastPart.empty())) {
            // A backward range such as "500-200" does not get here and is treated as if it had not
            // been sent.
            isRange = true;
            first = f;
            last = l;
        }
    }
    if (!isRange) {
        first = 0;
        last = total - 1;
    }
}

RangeAnswer BoundRange(bool isRange, int64_t& first, int64_t& last, int64_t total)
{
    if (!isRange) {
        first = 0;
        last = total - 1;
        return RangeAnswer::Whole;
    }
    // Tested before the clamp below: with first known to be under total, cutting last to total - 1
    // cannot put it before first. For total 1000, "900-5000" becomes 900 to 999.
    if (first >= total)
        return RangeAnswer::Unsatisfiable;
    if (first < 0) {
        // A suffix longer than the resource: all of it.
        first = 0;
        last = total - 1;
        return RangeAnswer::Whole;
    }
    if (last > total - 1)
        last = total - 1;
    return RangeAnswer::Partial;
}

void SendBadRange(mg_connection* connection, const mg_request_info* info)
{
    Send(connection, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n" + CORSHeaders(info) +
                         "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n");
}

void SendUnsatisfiableRange(mg_connection* connection, const mg_request_info* info, int64_t total)
{
    Send(connection, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: text/plain\r\nContent-Range: bytes */" +
                         std::to_string(total) + "\r\n" + CORSHeaders(info) +
                         "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n");
}

bool PrepareRange(mg_connection* connection, const mg_request_info* info, int64_t total, int64_t& first,
                  int64_t& last, bool& partial)
{
    bool isRange = false;
    try {
        // ParseRange throws on a number such as the one in "bytes=5-x"; caught here, it becomes a
        // 400 and does not reach the caller.
        ParseRange(info, total, isRange, first, last);
    } catch (const boost::bad_lexical_cast&) {
        SendBadRange(connection, info);
        return false;
    }
    const RangeAnswer answer = BoundRange(isRange, first, last, total);
    if (answer == RangeAnswer::Unsatisfiable) {
        SendUnsatisfiableRange(connection, info, total);
        return false;
    }
    partial = answer == RangeAnswer::Partial;
    return true;
}

std::string RangeReplyStatus(bool partial, int64_t first, int64_t last, int64_t total)
{
    if (!partial)
        return "HTTP/1.1 200 OK\r\n";
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
           std::to_string(last) + "/" + std::to_string(total) + "\r\n";
}

void ServeFile(const std::string& path, const std::string& mimeType, mg_connection* connection,
               const mg_request_info* info)
{
    const int64_t total = FileSize(path);
    // Opened before anything is sent: a header that promises bytes the file
    // then cannot give leaves the client waiting for them.
    const FDHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status;
    // A FIFO without a writer would block a plain open; O_NONBLOCK lets it return, and the S_ISREG
    // test then turns it away, as it does a directory.
    if (!file.Valid() || fstat(file.FD(), &status) != 0 || !S_ISREG(status.st_mode)) {
        SendStatusReply(connection, info, 404);
        return;
    }
    const int fd = file.FD();
    int64_t first = 0, last = total - 1;
    bool partial = false;
    if (!PrepareRange(connection, info, total, first, last, partial))
        return;
    // Both ends are inclusive, hence the 1. An empty file has first 0 and last -1, so the length
    // is 0 and the loop below does not run.
    const int64_t length = last - first + 1;
    std::string header = RangeReplyStatus(partial, first, last, total);
    header += "Accept-Ranges: bytes\r\nCache-Control: no-cache\r\nContent-Length: " + std::to_string(length) +
              "\r\nContent-Disposition: attachment\r\n";
    header += "Content-Type: " + mimeType + "\r\n" + CORSHeaders(info) + "Connection: keep-alive\r\n\r\n";
    Send(connection, header);

    char buffer[4096];
    int64_t left = length, at = first;
    while (left > 0) {
        // Reads at an explicit offset, capped by what is left so that nothing beyond the range is
        // sent: 10000 bytes go out as 4096, 4096 and 1808.
        const ssize_t n = pread(fd, buffer, static_cast<size_t>(std::min<int64_t>(left, sizeof buffer)), at);
        if (n <= 0)
            break;
        // Both sides are signed, so an error result of -1 ends the loop just as a short write
        // does.
        if (mg_write(connection, buffer, static_cast<size_t>(n)) < n)
            break;
        // Advances by the bytes really read, so a short read only costs another round.
        left -= n;
        at += n;
    }
}

} // namespace PN
