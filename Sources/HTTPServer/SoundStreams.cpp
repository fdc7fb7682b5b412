/*
 * Answers a request with a node's sound as WAV, MP3 or Ogg. Each format's function passes Serve a
 * MIME type and a small factory; Serve builds the stream, lets it answer the request and destroys
 * it afterwards. ServeSoundStream picks the format from the request's path.
 */
#include "HTTPServer/SoundStreams.h"

#include "HTTPServer/StreamableMP3.h"
#include "HTTPServer/StreamableOgg.h"
#include "HTTPServer/StreamableWAV.h"
#include "Utils/FileUtils.h"

#include <civetweb.h>

#include <memory>

namespace PN {
namespace {

// The encoders are made on the kit's worker thread; a failure there must
// become a reply, not an exception in the kit.
template <typename Make>
void Serve(const char* mimeType, mg_connection* connection, const mg_request_info* info, const LevelMeter& meter,
           Make make)
{
    std::unique_ptr<Streamable> stream;
    try {
        stream = make();
    } catch (const std::exception& e) {
        // The failure reply is the whole answer; returning here keeps the null stream from being
        // used.
        SendStreamFailure(connection, info, e);
        return;
    }
    stream->ServeStreamable(mimeType, connection, info, meter);
}

} // namespace

void ServeWAV(const SoundEffectPtr& node, mg_connection* connection, const mg_request_info* info,
              const LevelMeter& meter, int bits, bool isFloat, bool metadata, bool player)
{
    // Capturing by reference is enough, since Serve runs the factory before it returns.
    Serve("audio/x-wav", connection, info, meter,
          [&] { return std::make_unique<StreamableWAV>(node, meter, bits, isFloat, metadata, player); });
}

void ServeMP3(const SoundEffectPtr& node, SampleTime first, bool loop, mg_connection* connection,
              const mg_request_info* info, const LevelMeter& meter, int kbpsPerChannel, bool mono, int quality,
              bool exactSize)
{
    Serve("audio/mpeg", connection, info, meter, [&] {
        return std::make_unique<StreamableMP3>(node, first, loop, meter, kbpsPerChannel, mono, quality, exactSize);
    });
}

void ServeOgg(const SoundEffectPtr& node, mg_connection* connection, const mg_request_info* info,
              const LevelMeter& meter)
{
    Serve("audio/ogg", connection, info, meter, [&] { return std::make_unique<StreamableOgg>(node, meter); });
}

void ServeSoundStream(const SoundEffectPtr& node, mg_connection* connection, const mg_request_info* info,
                      const LevelMeter& meter)
{
    // local_uri may be null, and a std::string must not be made from a null pointer.
    const std::string extension = LowercaseExtension(info->local_uri ? info->local_uri : "");
    if (extension == "mp3")
        ServeMP3(node, 0, false, connection, info, meter, 64, false, 2, true);
    else if (extension == "ogg" || extension == "oga")
        ServeOgg(node, connection, info, meter);
    else
        ServeWAV(node, connection, info, meter, 16, false, false, true);
}

} // namespace PN
