#pragma once
// How copied source packets and freshly encoded packets reach an output
// container together with the configuration they were coded with: as
// new-extradata side data (the MP4 muxer's extra sample descriptions), or in
// band as Annex B with the parameter sets before key frames. The base policy
// leaves packets as they are.

#include <memory>

struct AVCodecContext;
struct AVCodecParameters;
struct AVPacket;

namespace PN {

class VideoFrameExtractor;

class SourcePacketPolicy {
public:
    SourcePacketPolicy() = default;
    virtual ~SourcePacketPolicy();
    SourcePacketPolicy(const SourcePacketPolicy&) = delete;
    SourcePacketPolicy& operator=(const SourcePacketPolicy&) = delete;

    // A copied source packet (without its own new-extradata side data) and its configuration.
    virtual void SourcePacket(AVPacket* packet, int parameterSet);
    // A packet of the exporter's own encoder.
    virtual void EncodedPacket(AVPacket* packet);
    // The encoder was opened (or reopened).
    virtual void EncoderOpened(AVCodecContext* encoder);
    // What the output stream's extradata must be when the video is copied; null keeps the source's.
    virtual const AVCodecParameters* OutputParameters();
};

// `encoderCodec` is an AVCodecID, AV_CODEC_ID_NONE when the video is copied.
// May scan the source's packets (to learn whether its configuration changes).
std::unique_ptr<SourcePacketPolicy> MakeSourcePacketPolicy(VideoFrameExtractor& extractor, bool mp4Family,
                                                           int encoderCodec);

// Which policy MakeSourcePacketPolicy chose, for reports and tests:
// "base", "sample descriptions" or "in-band Annex B".
const char* PolicyKind(const SourcePacketPolicy& policy);

} // namespace PN
