#pragma once
// Ogg Vorbis encoding, pulled a page at a time: the encoder asks its frame
// source for blocks as its pages need them. Exports and the remote stream both
// encode through it.
//
//   auto encoder = PN::VorbisEncoder::Make(2, 44100, PN::VorbisEncoder::Quality(0.5f), comments,
//       [&](float* const* channels, int frames) { … return framesWritten; }); // 0 ends the sound
//   std::string bytes;
//   while (encoder->NextPage(bytes)) { … }

#include "MetaData/TagFieldList.h"

#include <functional>
#include <memory>
#include <string>

namespace PN {

class VorbisEncoder {
public:
    // Up to `frames` frames, each channel into its own buffer, from where the
    // last call ended; the number written. 0 ends the sound.
    using FrameSource = std::function<int(float* const* channels, int frames)>;

    // Variable bit rate at `quality` (-0.1 to 1), or a managed `bitsPerSecond`.
    struct Mode {
        bool vbr = true;
        float quality = 0.5f;
        long bitsPerSecond = 0;
    };
    static Mode Quality(float quality) { return {true, quality, 0}; }
    static Mode BitRate(long bitsPerSecond) { return {false, 0, bitsPerSecond}; }

    // Null when libvorbis refuses the mode for those channels at that rate.
    static std::unique_ptr<VorbisEncoder> Make(int channels, long frameRate, const Mode& mode,
                                               const TagFieldList& comments, FrameSource source);
    ~VorbisEncoder();
    VorbisEncoder(const VorbisEncoder&) = delete;
    VorbisEncoder& operator=(const VorbisEncoder&) = delete;

    // Appends the next finished page to `out`: first the headers' pages
    // together (they end their pages, so the sound starts on a page of its
    // own), last the end-of-stream page. False once every page is out.
    bool NextPage(std::string& out);

    // The frames asked of the source at a time.
    static constexpr int kBlockFrames = 1024;

private:
    struct Impl;
    explicit VorbisEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace PN
