/*
 * Sends a Streamable over a web connection. ServeStreamable asks for the size, settles the range,
 * writes the header and copies GetBytes output through a 4096-byte buffer to mg_write: counted
 * down to zero when the size is known, as HTTP chunks when it is not. Size must come first,
 * because a failure can be answered with an error status only until the header is written. The
 * offsets passed to GetBytes rise without gaps, as sources without random access need.
 */
#include "HTTPServer/Streamable.h"

#include "HTTPServer/HTTPReplies.h"
#include "Utils/Logging.h"

#include <civetweb.h>

#include <algorithm>
#include <cstdio>

namespace PN {
namespace {

bool Write(mg_connection* connection, const void* data, size_t size)
{
    // The result is compared as an int, so that -1 for an error counts as a failure rather than as
    // a huge unsigned number.
    return mg_write(connection, data, size) >= static_cast<int>(size);
}

bool Write(mg_connection* connection, const std::string& text)
{
    return Write(connection, text.data(), text.size());
}

} // namespace

void SendStreamFailure(mg_connection* connection, const mg_request_info* info, const std::exception& e)
{
    PN_LOG_ERROR << "Sound stream failed: " << e;
    Write(connection, "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n" + CORSHeaders(info) +
                          "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n");
}

void Streamable::ServeStreamable(const std::string& mimeType, mg_connection* connection,
                                 const mg_request_info* info, const LevelMeter& endCallback)
{
    int64_t size = 0;
    try {
        size = Size();
    } catch (const std::exception& e) {
        SendStreamFailure(connection, info, e);
        return;
    }
    const bool ranges = size >= 0 && RandomAccess();
    int64_t first = 0, last = size - 1;
    bool partial = false;
    if (ranges && !PrepareRange(connection, info, size, first, last, partial))
        return;

    std::string header = RangeReplyStatus(partial, first, last, size);
    if (ranges)
        header += "Accept-Ranges: bytes\r\n";
    header += "Cache-Control: no-cache\r\n" + CORSHeaders(info) + "Content-Disposition: attachment\r\n";
    // Both ends are inclusive; an empty stream has first 0 and last -1, giving 0.
    header += size >= 0 ? "Content-Length: " + std::to_string(last - first + 1) + "\r\n"
                        : std::string("Transfer-Encoding: chunked\r\n");
    header += "Content-Type: " + mimeType + "\r\nConnection: keep-alive\r\n\r\n";

    // A failure after the header cannot be answered any more: the transfer
    // ends short and the client sees the connection close.
    try {
        if (!Write(connection, header))
            return;
        char buffer[4096];
        if (size >= 0) {
            uint64_t at = static_cast<uint64_t>(first);
            // 5000 bytes left are asked for as 4096 and then 904. The limit on each request keeps
            // a range from running past its last byte.
            int64_t left = last - first + 1;
            while (left > 0) {
                const int64_t n = GetBytes(buffer, at, static_cast<uint64_t>(std::min<int64_t>(left, sizeof buffer)));
                if (n <= 0 || !Write(connection, buffer, static_cast<size_t>(n)))
                    break;
                at += static_cast<uint64_t>(n);
                left -= n;
            }
        } else {
            uint64_t at = 0;
            for (;;) {
                const int64_t n = GetBytes(buffer, at, sizeof buffer);
                if (n <= 0) {
                    Write(connection, "0\r\n\r\n");
                    break;
                }
                char length[32];
                // Each chunk is its length in hexadecimal, CRLF, the bytes, CRLF: a full buffer is
                // announced as "1000". A chunk of length zero marks the end of the body.
                std::snprintf(length, sizeof length, "%llx\r\n", static_cast<unsigned long long>(n));
                if (!Write(connection, length))
                    return;
                if (!Write(connection, buffer, static_cast<size_t>(n))) {
                    Write(connection, "0\r\n\r\n");
                    break;
                }
                Write(connection, "\r\n");
                at += static_cast<uint64_t>(n);
            }
        }
        // An empty boost::function throws when called, hence the test.
        if (endCallback)
            endCallback(0, 0, nullptr, 0, 0);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Sound stream of " << mimeType << " stopped: " << e;
    }
}

} // namespace PN
