#pragma once
// Receiving a raw request body ("X-File-Name", "X-File-Size") into a sink or
// into a new file of a folder. A multipart body reaches the sink as it is.

#include <cstdint>
#include <string>

#include <boost/function.hpp>

struct mg_connection;
struct mg_request_info;

namespace PN {

// Given the next bytes; false stops the transfer.
using UploadSink = boost::function<bool(const void*, size_t)>;
using UploadNameCallback = boost::function<void(std::string)>;

class RequestBodyReader {
public:
    explicit RequestBodyReader(mg_connection* connection);
    // Hands the body to the sink, at most `size` bytes when it is above 0;
    // the sink's last answer. The first call may carry no bytes (an empty body).
    bool ReadTo(const UploadSink& sink, int64_t size);
    // Bytes the sink accepted so far.
    int64_t Passed() const { return passed_; }

private:
    void Fill();

    mg_connection* connection_;
    char buffer_[4096] = {};
    int position_ = 0;
    int count_ = 0;
    int64_t passed_ = 0;
};

// True only when the sink took every piece, a declared "X-File-Size" arrived
// whole, and no more than `limit` bytes were declared or sent. A size of 0
// reads nothing and fails. Throws boost::bad_lexical_cast for a size that is
// not a number.
bool ReceiveUpload(mg_connection* connection, const mg_request_info* info, const UploadSink& sink,
                   const UploadNameCallback& name, int64_t limit);
bool ReceiveUpload(mg_connection* connection, const mg_request_info* info, const UploadSink& sink, int64_t limit);

// Writes the body to a new file of `folder` named by "X-File-Name" (else
// `defaultName`), never over an existing file; `path` becomes its path. On
// failure (including a size that cannot be read) no file is left behind.
bool ReceiveUploadToFile(mg_connection* connection, const mg_request_info* info, const std::string& folder,
                         const std::string& defaultName, std::string& path, int64_t limit);

// The sink of ReceiveUploadToFile: creates the file on the first call (the
// last path component of *name, exclusively, " 2", " 3" … added while taken;
// *name becomes the path), then writes every byte or refuses.
bool WriteUploadChunk(const std::string& folder, std::string* name, int* fd, const void* data, size_t size);
void AssignUploadName(std::string* name, std::string value);

} // namespace PN
