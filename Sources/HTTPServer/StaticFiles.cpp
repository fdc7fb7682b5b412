/*
 * Answers GET and HEAD requests for files below one root folder, with an optional single byte
 * range. ServeStaticFile turns the request path into checked components, reads the whole file into
 * memory, settles the range against the size actually read, and sends header and body in one
 * write. A refused path and an unreadable file both end in the same 404. The functions share no
 * state, but the file reader relies on the path check having left no slash, ".." or NUL byte in a
 * component.
 */
#include "HTTPServer/StaticFiles.h"

#include "HTTPServer/HTTPReplies.h"
#include "Utils/FileUtils.h"

#include <boost/lexical_cast.hpp>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <civetweb.h>

namespace PN {
namespace {

// The page's files are a few kilobytes; anything far larger is not one of them.
constexpr int64_t kStaticFileLimit = 16 << 20;

// Closes the descriptor it holds, if any.
struct OpenedFD {
    int fd = -1;
    explicit OpenedFD(int f) : fd(f) {}
    // A second holder of the same number would close it twice, by then perhaps another file's.
    OpenedFD(const OpenedFD&) = delete;
    OpenedFD& operator=(const OpenedFD&) = delete;
    ~OpenedFD()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Sends a reply with no body. The extra headers go in as they stand, so each line of them must end
// with CRLF.
void SendPlain(mg_connection* connection, const char* status, const std::string& extraHeaders = {})
{
    const std::string reply = std::string("HTTP/1.1 ") + status +
                              "\r\nContent-Type: text/plain\r\nCache-Control: no-cache\r\n" + extraHeaders +
                              "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n";
    (void)mg_write(connection, reply.data(), reply.size());
}

} // namespace

// "/js/app.js" gives {"js", "app.js"}; "/js/" is refused, since the part after the last slash is
// empty.
std::optional<std::vector<std::string>> StaticFileComponents(const std::string& uri)
{
    if (uri.empty() || uri[0] != '/')
        return std::nullopt;
    // Handled before the loop, which would refuse the empty part after the slash.
    if (uri == "/")
        return std::vector<std::string>{"index.html"};
    std::vector<std::string> components;
    size_t at = 1;
    for (;;) {
        const size_t slash = uri.find('/', at);
        const std::string part = uri.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part.empty() || part[0] == '.')
            return std::nullopt;
        // Bytes are taken as unsigned, so those of UTF-8 names (0x80 and up) are not mistaken for
        // control bytes. A NUL is refused too, which would otherwise cut the name short at
        // c_str().
        for (const unsigned char c : part)
            if (c < 0x20 || c == 0x7f || c == '\\')
                return std::nullopt;
        components.push_back(part);
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return components;
}

std::string StaticFileMIMEType(const std::string& name)
{
    static const std::pair<const char*, const char*> types[] = {
        {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
        {"json", "application/json"}, {"txt", "text/plain; charset=utf-8"},
        {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
        {"svg", "image/svg+xml"}, {"ico", "image/x-icon"}, {"webmanifest", "application/manifest+json"},
        {"woff2", "font/woff2"},
    };
    const std::string extension = LowercaseExtension(name);
    // The table's keys must be lower case and without a dot, as the extension is compared exactly.
    for (const auto& [ext, type] : types)
        if (extension == ext)
            return type;
    return "application/octet-stream";
}

std::optional<std::string> ReadStaticFile(const std::string& root, const std::vector<std::string>& components,
                                          int64_t limit)
{
    if (components.empty())
        return std::nullopt;
    // Walked one component at a time from the root: a symbolic link anywhere
    // below the root (to a folder or to a file) ends the walk.
    OpenedFD folder(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0)
        return std::nullopt;
    // Opens all components but the last as folders: {"a", "b", "c.js"} walks a and b here, and
    // c.js is opened below. O_NOFOLLOW guards only the final name of a path, hence one openat for
    // each name.
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        const int next = openat(folder.fd, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return std::nullopt;
        // The holder closes only what it holds at the end, so the parent is closed by hand before
        // it is replaced.
        close(folder.fd);
        folder.fd = next;
    }
    // O_NONBLOCK: a FIFO placed in the folder must not hold the worker.
    OpenedFD file(openat(folder.fd, components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0)
        return std::nullopt;
    struct stat info;
    // Asked of the open descriptor, so the file checked is the file read. This also turns away a
    // folder, which opens for reading without error.
    if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit)
        return std::nullopt;
    std::string content;
    content.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = read(file.fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    // A file that shrank meanwhile is served as it was read.
    content.resize(got);
    return content;
}

void ServeStaticFile(const std::string& root, mg_connection* connection, const mg_request_info* request)
{
    const bool head = std::strcmp(request->request_method, "HEAD") == 0;
    if (!head && std::strcmp(request->request_method, "GET") != 0) {
        SendPlain(connection, "405 Method Not Allowed", "Allow: GET, HEAD\r\n");
        return;
    }
    const auto components = StaticFileComponents(request->local_uri ? request->local_uri : "");
    const std::optional<std::string> content =
        components ? ReadStaticFile(root, *components, kStaticFileLimit) : std::nullopt;
    if (!content) {
        SendPlain(connection, "404 Not Found");
        return;
    }
    // The length is that of the bytes read, so what is announced is sent.
    const auto total = static_cast<int64_t>(content->size());
    bool isRange = false;
    // Both ends are inclusive; an empty file starts with last = -1.
    int64_t first = 0, last = total - 1;
    try {
        ParseRange(request, total, isRange, first, last);
    } catch (const boost::bad_lexical_cast&) {
        // A range that cannot be read is no range.
        isRange = false;
    }
    const RangeAnswer answer = BoundRange(isRange, first, last, total);
    if (answer == RangeAnswer::Unsatisfiable) {
        SendPlain(connection, "416 Range Not Satisfiable", "Content-Range: bytes */" + std::to_string(total) + "\r\n");
        return;
    }
    const bool partial = answer == RangeAnswer::Partial;
    // Bytes 100 to 199 give 199 - 100 + 1 = 100.
    const int64_t length = total == 0 ? 0 : last - first + 1;
    std::string reply = RangeReplyStatus(partial, first, last, total);
    reply += "Accept-Ranges: bytes\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n";
    reply += "Content-Type: " + StaticFileMIMEType(components->back()) + "\r\n";
    reply += "Content-Length: " + std::to_string(length) + "\r\nConnection: keep-alive\r\n\r\n";
    // HEAD gets the same header, length included, but no bytes.
    if (!head && length > 0)
        reply.append(*content, static_cast<size_t>(first), static_cast<size_t>(length));
    (void)mg_write(connection, reply.data(), reply.size());
}

} // namespace PN
