#pragma once
// An open movie's video stream, read from a descriptor: frames in decoding
// order, by display number or by time, scaled into a box as RGB pictures; and
// the stream's packet index (built once by ScanPackets) with the packet-level
// reading that copying needs. One thread at a time drives an extractor.

#include "FileFormats/Video/FFmpegValues.h"
#include "FileFormats/Video/ParameterSetTracker.h"
#include "Utils/FDHandle.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class wxImage;
struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace PN {

class FDAVIOReader;

struct VideoPacketRecord {
    int64_t pts;
    int64_t dts;
    bool key;
    int parameterSet;
};

// For streams whose time stamps do not tell the display order (pts equal to
// dts with reordering decoders): the output position of each decode position.
struct DisplayOrderMap {
    bool needed = false;
    bool built = false;
    int reorderDelay = 0;
    std::vector<int> map;
};

class VideoFrameExtractorBase {
public:
    virtual ~VideoFrameExtractorBase();
    virtual bool NextFrame(AVFrameVal& frame) = 0;
    virtual bool FrameAtIndex(int number, AVFrameVal& frame) = 0;
    virtual bool FrameAtTime(double seconds, AVFrameVal& frame) = 0;
    virtual bool HasTime(double seconds) = 0;
};

class VideoFrameExtractor : public VideoFrameExtractorBase {
public:
    explicit VideoFrameExtractor(FDHandle fd);
    ~VideoFrameExtractor() override;
    VideoFrameExtractor(const VideoFrameExtractor&) = delete;
    VideoFrameExtractor& operator=(const VideoFrameExtractor&) = delete;

    void OpenInputFile(FDHandle fd);

    // The next frame in the decoder's output order; false at the end.
    bool NextFrame(AVFrameVal& frame) override;
    // The frame with that display number, or the closest one decoded.
    bool FrameAtIndex(int number, AVFrameVal& frame) override;
    // The frame covering the time (seconds from the stream's start).
    bool FrameAtTime(double seconds, AVFrameVal& frame) override;
    // Whether the time lies inside the frame last returned.
    bool HasTime(double seconds) override;
    // Repositions decoding at or before `pts` (stream ticks).
    void Seek(int64_t pts);
    // Seeks to `target`, backing off until the first frame is not after
    // `wanted` (a key frame's decode time can lie before the frames shown
    // ahead of it, so a seek by time may land on a later picture); leaves
    // that first frame in `frame`. False when nothing follows the seek.
    bool SeekAndDecode(int64_t target, int64_t wanted, AVFrameVal& frame);
    // An RGB picture of the frame fitting the box with the frame's proportions.
    wxImage ScaleFrame(const AVFrameVal& frame, int maxWidth, int maxHeight);

    AVFormatContext* FormatContext() const { return format_; }
    AVStream* Stream() const { return stream_; }
    AVCodecContext* CodecContext() const { return codec_; }
    // Seeks made so far (decoding on is cheaper than seeking; tests check which happened).
    int SeekCount() const { return seekCount_; }

    // The packet index.
    void ScanPackets();
    bool StreamProblems(std::string& text) const;
    int FrameCount() const { return videoPacketCount_; }
    std::vector<double> FrameTimes() const;
    int FrameIndexAtTime(double seconds) const;
    bool CopyableRun(int a, int b, int& start, int& end) const;
    void PacketFrameNumbers(const AVPacket* packet, int& display, int& decode) const;
    bool NextPacket(AVPacket* packet, const AVStream* output, int& parameterSet, int& display, int& decode);
    bool ReadPacketAtFrame(int number, AVPacket* packet, const AVStream* output, int& parameterSet, int& display,
                           int& decode);
    void BuildDisplayOrderMap();
    int ReorderDelay() const { return displayOrder_.needed ? displayOrder_.reorderDelay : 0; }
    bool TimestampsReliable() const { return !displayOrder_.needed; }
    const ParameterSetBytes& ParameterSets(int index) const { return tracker_->ParameterSet(index); }
    int ParameterSetCount() const { return tracker_->Count(); }
    bool MayChange() const { return tracker_->MayChange(); }
    ParameterSetTracker& Tracker() const { return *tracker_; }
    const std::vector<VideoPacketRecord>& PacketTable() const { return packets_; }

private:
    // The next packet of the video stream (tracked) into `packet`; false at the end of input.
    bool ReadVideoPacket(AVPacket* packet, int& parameterSet);
    bool SendNextPacket();
    void PrimeTracker();
    int64_t MpegSeekTarget(int64_t pts);
    void SeekFile(int64_t target);
    int64_t StartTime() const;
    int64_t FrameOffset(int64_t frames) const;
    int64_t SecondsToTicks(double seconds) const;
    int PositionOf(int64_t pts) const;
    bool ProbeParameterSets(const AVPacket* packet, int index, int& width, int& height, int& format);
    void FinishPacket(AVPacket* packet, const AVStream* output, int parameterSet, int& setOut, int& display,
                      int& decode);

    // The input outlives the registry: closing the format context may still read.
    std::unique_ptr<FDAVIOReader> input_;
    AVCleanup cleanup_;
    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    bool mpeg_ = false;
    int64_t currentFrameNumber_;
    int64_t currentPts_;
    int64_t currentDuration_;
    bool flushSent_ = false;
    SwsContext* scaler_ = nullptr;
    int scalerWidth_ = 0;
    int scalerHeight_ = 0;
    std::vector<int64_t> keyDisplayPositions_;
    std::vector<int64_t> keyDecodePositions_;
    std::vector<VideoPacketRecord> packets_;
    std::string problems_;
    int videoPacketCount_ = 0;
    std::unique_ptr<ParameterSetTracker> tracker_;
    std::map<int64_t, AVFrameVal> decoded_;
    int64_t groupKeyPts_;
    DisplayOrderMap displayOrder_;
    int seekCount_ = 0;
};

std::unique_ptr<VideoFrameExtractor> MakeVideoFrameExtractor(FDHandle fd);

} // namespace PN
