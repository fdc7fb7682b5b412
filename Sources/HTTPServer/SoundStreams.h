#pragma once
// Serving the sound of an edit node over a web-server connection, encoded
// while it is sent. Each call answers the request completely and throws
// nothing: a stream that cannot be made is answered with status 500.

#include "HTTPServer/Streamable.h"

#include <boost/shared_ptr.hpp>

namespace PN {

class SoundEffect;
using SoundEffectPtr = boost::shared_ptr<SoundEffect>;

// "audio/x-wav", with byte ranges.
void ServeWAV(const SoundEffectPtr& node, mg_connection* connection, const mg_request_info* info,
              const LevelMeter& meter, int bits, bool isFloat, bool metadata, bool player);
// "audio/mpeg".
void ServeMP3(const SoundEffectPtr& node, SampleTime first, bool loop, mg_connection* connection,
              const mg_request_info* info, const LevelMeter& meter, int kbpsPerChannel, bool mono, int quality,
              bool exactSize);
// "audio/ogg", chunked.
void ServeOgg(const SoundEffectPtr& node, mg_connection* connection, const mg_request_info* info,
              const LevelMeter& meter);
// By the request's extension: "mp3" (64 kbit/s a channel, exact size), "ogg"
// or "oga", anything else 16-bit WAV.
void ServeSoundStream(const SoundEffectPtr& node, mg_connection* connection, const mg_request_info* info,
                      const LevelMeter& meter);

} // namespace PN
