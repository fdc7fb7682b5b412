#pragma once
// A byte source that can be sent over a web-server connection while it is
// produced: encoded sound (WAV, MP3, Ogg Vorbis) or a file.

#include "Utils/Range.h"

#include <cstdint>
#include <string>

#include <boost/function.hpp>

struct mg_connection;
struct mg_request_info;

namespace PN {

// Sees every block of samples as it is streamed: (first channel, channel
// count, samples, position of the first frame, frame count). Interleaved
// streams pass channel 0 and all channels; the Ogg stream one channel at a
// time. A complete transfer ends with (0, 0, nullptr, 0, 0).
using LevelMeter = boost::function<void(int, int, const float*, SampleTime, int)>;

class Streamable {
public:
    virtual ~Streamable() = default;

    // The total byte count, negative when it is not known in advance.
    virtual int64_t Size() = 0;
    // The playing time at a byte offset.
    virtual double SecondsAt(uint64_t offset) = 0;
    // Copies up to `count` bytes from `offset`; fewer only at the end of the
    // stream. Streams without random access are read from 0 onwards, in order.
    virtual int64_t GetBytes(void* buffer, uint64_t offset, uint64_t count) = 0;
    // True when any offset may be asked for, so a byte range can be served.
    virtual bool RandomAccess() const { return false; }

    // Sends the stream, or the one byte range asked for when the size is
    // known and the stream has random access; chunked when the size is
    // unknown. Never throws: a failure before anything is sent is answered
    // with an error status, one while sending ends the transfer (logged). The
    // end callback gets the final zero call after a complete transfer.
    void ServeStreamable(const std::string& mimeType, mg_connection* connection, const mg_request_info* info,
                         const LevelMeter& endCallback);
};

// "HTTP/1.1 500 Internal Server Error" with no body, for a stream that could not be made.
void SendStreamFailure(mg_connection* connection, const mg_request_info* info, const std::exception& e);

} // namespace PN
