/*
 * Moves a request body from the connection through a 4096-byte buffer into a sink, and builds file
 * uploads on top of that. ReceiveUpload reads the headers, wraps the caller's sink in one that
 * counts against the limit, and lets RequestBodyReader drive it. ReceiveUploadToFile supplies
 * WriteUploadChunk as the sink; the two share the name and the descriptor, and the name turns into
 * the full path once the file exists.
 */
#include "HTTPServer/Uploads.h"

#include "Utils/FileUtils.h"

#include <boost/lexical_cast.hpp>

#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <civetweb.h>

namespace PN {

RequestBodyReader::RequestBodyReader(mg_connection* connection) : connection_(connection) {}

void RequestBodyReader::Fill()
{
    const int n = mg_read(connection_, buffer_, sizeof buffer_);
    // An error from mg_read counts as 0 bytes, which ReadTo takes as the end of the body.
    count_ = n > 0 ? n : 0;
    position_ = 0;
}

bool RequestBodyReader::ReadTo(const UploadSink& sink, int64_t size)
{
    // The first block is fetched before the loop, so an empty body still reaches the sink once
    // with 0 bytes; that call is what creates an empty file.
    if (position_ == count_)
        Fill();
    int64_t remaining = size;
    for (;;) {
        const int64_t available = count_ - position_;
        // With full reads, a size of 10000 goes out as pieces of 4096, 4096 and 1808 bytes.
        const int64_t piece = size > 0 ? std::min(remaining, available) : available;
        if (!sink(buffer_ + position_, static_cast<size_t>(piece)))
            return false;
        passed_ += piece;
        position_ += static_cast<int>(piece);
        if (size > 0 && piece == remaining)
            return true;
        if (position_ == count_)
            Fill();
        remaining -= piece;
        // The body has ended. True says only that the sink refused nothing; ReceiveUpload compares
        // Passed() with the declared size to find a short body.
        if (count_ == 0)
            return true;
    }
}

bool ReceiveUpload(mg_connection* connection, const mg_request_info* info, const UploadSink& sink,
                   const UploadNameCallback& name, int64_t limit)
{
    int64_t size = -1;
    for (int i = 0; i < info->num_headers; ++i) {
        if (strcasecmp(info->http_headers[i].name, "X-File-Name") == 0) {
            if (name)
                name(info->http_headers[i].value);
        } else if (strcasecmp(info->http_headers[i].name, "X-File-Size") == 0) {
            size = boost::lexical_cast<int64_t>(std::string(info->http_headers[i].value));
        }
    }
    // Decided before any body byte is read. Without a declared size, the request's content length
    // is held against the limit instead.
    if (size == 0 || size > limit || (size < 0 && info->content_length > limit))
        return false;
    // The sink never sees more than the limit, declared size or not.
    bool overLimit = false;
    const UploadSink bounded = [&](const void* data, size_t n) {
        if (overLimit)
            return false;
        return sink(data, n);
    };
    RequestBodyReader reader(connection);
    int64_t taken = 0;
    const UploadSink counted = [&](const void* data, size_t n) {
        // Counted before the piece is handed on, so the piece that crosses the limit is withheld
        // whole: with a limit of 5000, a second piece of 4096 makes 8192 and is refused.
        taken += static_cast<int64_t>(n);
        if (taken > limit) {
            overLimit = true;
            return false;
        }
        return bounded(data, n);
    };
    if (!reader.ReadTo(counted, size))
        return false;
    return size < 0 || reader.Passed() == size;
}

bool ReceiveUpload(mg_connection* connection, const mg_request_info* info, const UploadSink& sink, int64_t limit)
{
    return ReceiveUpload(connection, info, sink, UploadNameCallback(), limit);
}

void AssignUploadName(std::string* name, std::string value)
{
    *name = std::move(value);
}

bool WriteUploadChunk(const std::string& folder, std::string* name, int* fd, const void* data, size_t size)
{
    if (*fd < 0) {
        if (name->empty())
            return false;
        // Either kind of slash cuts, so "a/b\c.wav" leaves "c.wav" and the file lands directly in
        // the folder.
        const size_t cut = name->find_last_of("/\\");
        const std::string last = cut == std::string::npos ? *name : name->substr(cut + 1);
        if (last.empty() || last == "." || last == "..")
            return false;
        // Claimed with O_EXCL: two uploads of one name never share a file.
        const std::string wanted = folder + "/" + last;
        // Another upload may take the proposed path before open does; EEXIST then asks UniquePath
        // again, up to 1000 times, while other errors give up at once.
        for (int attempt = 0; attempt < 1000 && *fd < 0; ++attempt) {
            const std::string path = UniquePath(wanted);
            *fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (*fd >= 0)
                *name = path;
            else if (errno != EEXIST)
                return false;
        }
        if (*fd < 0)
            return false;
    }
    const char* bytes = static_cast<const char*>(data);
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (size > 0) {
        const ssize_t n = write(*fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Resetting the descriptor to -1 keeps ReceiveUploadToFile from closing it a second
            // time.
            close(*fd);
            *fd = -1;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveUploadToFile(mg_connection* connection, const mg_request_info* info, const std::string& folder,
                         const std::string& defaultName, std::string& path, int64_t limit)
{
    std::string name = defaultName;
    std::string created; // the file this upload made, removed again on failure
    int fd = -1;
    bool ok = false;
    try {
        const UploadSink sink = [&](const void* data, size_t n) {
            // Noted before the call, which changes both descriptor and name. A file that was made
            // but failed its first write is thus still recorded, and removed below.
            const bool opening = fd < 0 && created.empty();
            const std::string before = name;
            const bool taken = WriteUploadChunk(folder, &name, &fd, data, n);
            if (opening && name != before) // the name becomes the path only when the file was made
                created = name;
            return taken;
        };
        ok = ReceiveUpload(connection, info, sink,
                           [&](std::string value) { AssignUploadName(&name, std::move(value)); }, limit);
    } catch (const boost::bad_lexical_cast&) {
        ok = false;
    }
    // close can report a write error that surfaced late, so its failure fails the upload too.
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok) {
        if (!created.empty())
            unlink(created.c_str());
        return false;
    }
    path = name;
    return true;
}

} // namespace PN
