#pragma once
// Replies beyond the remote routes: cross-origin lines naming one configured
// origin, status-only replies, and file downloads that honour one byte range.

#include <cstdint>
#include <string>

struct mg_connection;
struct mg_request_info;

namespace PN {

// The one origin that cross-origin lines name; empty (the default): the
// server's own address, so that no other site is named.
void SetAllowedOrigin(const std::string& origin);
std::string AllowedOrigin();

// "Access-Control-…" lines naming the allowed origin; a foreign "Origin" is never echoed.
std::string CORSHeaders(const mg_request_info* info);

// By extension: webm, mov, m4v, mp4, mkv; empty for anything else.
std::string VideoMIMEType(const std::string& path);

// "HTTP/1.1 <code> OK" with no body, in one write.
void SendStatusReply(mg_connection* connection, const mg_request_info* info, int code);

// The first readable single "Range: bytes=…" (a later readable one wins).
// No range: isRange false, 0 .. total - 1. The offsets are not bounded by
// `total` (BoundRange does that). Throws boost::bad_lexical_cast for a
// number it cannot read.
void ParseRange(const mg_request_info* info, int64_t total, bool& isRange, int64_t& first, int64_t& last);

enum class RangeAnswer { Whole, Partial, Unsatisfiable };
// What a parsed range gives for a resource of `total` bytes: the last byte
// clamped to the end, a suffix longer than the resource the whole of it, a
// first byte at or past the end unsatisfiable. Adjusts first and last.
RangeAnswer BoundRange(bool isRange, int64_t& first, int64_t& last, int64_t total);

// The range's status and headers when it cannot be served: "400 Bad Request"
// for a range header that cannot be read, "416 Range Not Satisfiable" with
// "Content-Range: bytes */<total>".
void SendBadRange(mg_connection* connection, const mg_request_info* info);
void SendUnsatisfiableRange(mg_connection* connection, const mg_request_info* info, int64_t total);

// The byte range a reply for `total` bytes serves: all of them or, when
// `partial` comes back true, first .. last. False when the range has been
// answered already, with 400 or 416 as above.
bool PrepareRange(mg_connection* connection, const mg_request_info* info, int64_t total, int64_t& first,
                  int64_t& last, bool& partial);

// The status line of a reply of bytes first .. last of `total`: "206 Partial
// Content" with its Content-Range line when `partial`, else "200 OK". Every
// reply that honours a range starts with these.
std::string RangeReplyStatus(bool partial, int64_t first, int64_t last, int64_t total);

// Sends the file, or the range asked for, in pieces of 4096 bytes. Throws
// SystemError when the file's size cannot be read (before sending anything);
// a path that cannot be opened as a regular file gets "404" and no more.
void ServeFile(const std::string& path, const std::string& mimeType, mg_connection* connection,
               const mg_request_info* info);

} // namespace PN
