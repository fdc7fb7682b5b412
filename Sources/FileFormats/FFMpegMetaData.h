#pragma once
// A document's tags, chapters (its markers), cover picture and speech markers
// in and out of an FFmpeg container. Speech markers travel as a subtitle
// stream titled "Peltrane Speech" whose first packet is that same text, so
// that they are told apart from any other subtitles when the file comes back.

#include "MetaData/MetaData.h"
#include "SoundFile/SoundData.h"

#include <string>

struct AVFormatContext;
struct AVStream;

namespace PN {

class Image;

// Before the header: tags, chapters from the regular markers (a nameless one
// at 0 first when the first marker is later), the speech subtitle stream and
// the cover picture stream. `subtitleStream` receives the subtitle stream's
// index, or -1.
void FFMpegSetMetadata(AVFormatContext* output, const MetaData& metadata, int frameRate, SampleTime frameCount,
                       int* subtitleStream);
// Right after the header, before any sound: the picture's one packet.
void SendArtworkPacket(AVFormatContext* output, const Image& picture);
// Right after the header: the sentinel, then one packet per speech marker.
void SendSubtitlePackets(AVFormatContext* output, const MetaData& metadata, int subtitleStream, int frameRate);
// The cover picture, tags, chapters and speech markers of an open input.
void FFMpegGetMetadata(AVFormatContext* input, MetaData& metadata, int frameRate);
// A stream tag, the key compared ignoring case; empty when absent.
std::string GetStreamTag(const AVStream* stream, const std::string& key);

} // namespace PN
