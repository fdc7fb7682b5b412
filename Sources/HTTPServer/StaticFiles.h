#pragma once
// The remote page's own files, served from one folder by the server itself
// rather than by the web kit: only regular files that lie in the folder (no
// symbolic link is followed, no name starting with "." is served), one byte
// range at most, and a reply whose announced length is always what it sends.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct mg_connection;
struct mg_request_info;

namespace PN {

// The path components of a request's decoded path below the root, "/" giving
// "index.html"; nothing when a component is empty after the first slash
// rule, starts with "." (this covers "." and ".."), or holds a backslash or
// a control byte.
std::optional<std::vector<std::string>> StaticFileComponents(const std::string& uri);

// The content type by the lower-cased extension; "application/octet-stream"
// for one not known.
std::string StaticFileMIMEType(const std::string& name);

// The whole content of the regular file at `components` below `root`, each
// component opened without following a symbolic link; nothing for a file
// that is missing, not regular, larger than `limit` bytes, or unreadable.
std::optional<std::string> ReadStaticFile(const std::string& root, const std::vector<std::string>& components,
                                          int64_t limit);

// Answers a GET or HEAD for a file of the root: 200, 206 for one satisfiable
// byte range, 416 for one that cannot be satisfied; a "Range" header that
// cannot be read is ignored. 404 when there is no such file to serve, 405
// for another method.
void ServeStaticFile(const std::string& root, mg_connection* connection, const mg_request_info* request);

} // namespace PN
