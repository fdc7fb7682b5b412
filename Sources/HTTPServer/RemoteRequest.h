#pragma once
// The wire form of the four remote routes: the URL-encoded form of a request
// body, read only as far as its first 256 bytes, and the one-write replies.

#include <string>

struct mg_connection;

namespace PN {

class RemoteForm {
public:
    static constexpr int kMaxBytes = 256;

    // Reads at most kMaxBytes of the body (only a POST body is read).
    explicit RemoteForm(mg_connection* connection);
    // From given bytes (cut at kMaxBytes), as if they were the body.
    explicit RemoteForm(const std::string& body);

    // The field's decoded value; empty when it is missing, empty, or its
    // encoded form is kMaxBytes long or longer.
    std::string Field(const char* name) const;

private:
    char data_[kMaxBytes];
    int length_ = 0;
};

// "HTTP/1.1 200 OK" with the route's fixed headers, any extra header lines
// (each ending in CR LF) before "Connection", and the body.
std::string RemoteReplyText(const std::string& body, const std::string& extraHeaders = {});

// Sends RemoteReplyText in one write; a client that has gone costs nothing more.
void SendRemoteReply(mg_connection* connection, const std::string& body, const std::string& extraHeaders = {});

// "403 Forbidden" with an empty body; the connection is closed after it.
void SendForbidden(mg_connection* connection);

} // namespace PN
