/*
 * Reads form fields from a bounded piece of a request body and builds the plain-text replies. A
 * RemoteForm copies the bytes once, and every Field call decodes from that copy.
 */
#include "HTTPServer/RemoteRequest.h"

#include <algorithm>
#include <cstring>

#include <civetweb.h>

namespace PN {

RemoteForm::RemoteForm(mg_connection* connection)
{
    const int n = mg_read(connection, data_, sizeof data_);
    // A failed read gives a negative count, which becomes an empty form.
    length_ = std::max(n, 0);
}

RemoteForm::RemoteForm(const std::string& body)
{
    length_ = static_cast<int>(std::min(body.size(), sizeof data_));
    std::memcpy(data_, body.data(), static_cast<size_t>(length_));
}

std::string RemoteForm::Field(const char* name) const
{
    char value[kMaxBytes];
    // A missing field or one that does not fit gives a negative result, so only a positive length
    // is copied.
    const int n = mg_get_var(data_, static_cast<size_t>(length_), name, value, sizeof value);
    return n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

std::string RemoteReplyText(const std::string& body, const std::string& extraHeaders)
{
    // Content-Length counts the body's bytes, 2 for "ok"; on a kept-alive connection the client
    // finds the reply's end by it.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-cache\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "Connection: keep-alive\r\n\r\n" + body;
}

void SendRemoteReply(mg_connection* connection, const std::string& body, const std::string& extraHeaders)
{
    const std::string reply = RemoteReplyText(body, extraHeaders);
    (void)mg_write(connection, reply.data(), reply.size());
}

void SendForbidden(mg_connection* connection)
{
    // The size sent leaves out the literal's terminating zero byte.
    static const char reply[] = "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
                                "Connection: close\r\n\r\n";
    (void)mg_write(connection, reply, sizeof reply - 1);
}

} // namespace PN
