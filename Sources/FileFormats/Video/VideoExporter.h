#pragma once
// Writes a movie whose sound is a document's edited sound and whose picture
// comes from the movie the document was opened from: the source's packets
// copied as they are when nothing about the picture changes, stitched (copied
// from key frames, re-encoded around the edits) when only the timeline
// changed, or every frame re-encoded at a constant rate. Runs on its caller's
// thread; progress is asked of a function that can also stop it.

#include "FileFormats/Video/VideoFrameExtractor.h"
#include "MetaData/MetaData.h"
#include "SoundFile/FormatSettings.h"
#include "SoundFile/SoundData.h"

#include <boost/function.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace PN {

class FDAVIO;
class FDAVIOWriter;
class SourcePacketPolicy;

// Given the display times of all source frames (seconds from the first),
// pairs (source frame number, output time in seconds) of a variable-rate export.
using VideoFrameMap = boost::function<std::vector<std::pair<int, double>>(const std::vector<double>&)>;
// An output time in seconds to a source time; negative: show the previous frame again.
using VideoTimeMap = boost::function<double(double)>;
// The fraction done (0 to 1); false stops the export.
using VideoExportProgress = std::function<bool(double)>;
// The byte position written so far; present, the output is written as a stream.
using VideoWriteFunction = std::function<void(int64_t)>;

class VideoExporter : public VideoFrameExtractor {
public:
    // `outputFd`, when valid, is the (claimed) file the movie is written
    // through and stays the caller's; otherwise the exporter creates `path`.
    // `path` always names the container by its extension.
    VideoExporter(FDHandle source, const std::string& path, SoundDataPtr sound, bool edit,
                  const FormatSettings& settings, const MetaData& metadata, std::vector<std::string> encoderOptions,
                  int requestedWidth, int requestedHeight, VideoWriteFunction write, bool bakeRotation,
                  bool forceYUV420P, int outputFd = -1);
    ~VideoExporter() override;

    void ExportLoop(const VideoExportProgress& progress, const VideoTimeMap& timeMap, std::string* warnings,
                    double maxDuration, const VideoFrameMap& frameMap);

    // One frame for the encoder; null flushes the encoder and reopens it.
    void SendFrame(AVFrame* frame);
    // A copied source packet, already in the output's time base.
    void WritePacket(AVPacket* packet, int parameterSet);
    // Sound up to the time of output frame `number`.
    void AudioUpToFrame(int number, const VideoExportProgress& progress);

    const FormatSettings& Settings() const { return settings_; }
    bool ReEncode() const { return reEncode_; }
    int EncodedWidth() const { return encodedWidth_; }
    int EncodedHeight() const { return encodedHeight_; }
    AVFormatContext* OutputContext() const { return output_; }
    AVCodecContext* VideoEncoder() const { return videoEncoder_; }
    AVStream* OutputVideoStream() const { return videoStream_; }
    AVStream* OutputAudioStream() const { return audioStream_; }
    const SourcePacketPolicy& Policy() const { return *policy_; }

private:
    // Output set-up (VideoExportStreams.cpp).
    void OpenOutput(const std::string& path, int outputFd);
    void CreateAudioStream();
    void CreateVideoStream();
    void OpenVideoEncoder();
    void ReopenVideoCodec();
    void WriteHeader();
    void SetEncoderThreads(AVCodecContext* context) const;
    // A non-MP4-family container, or one whose single sample description suits the packets.
    void RestrictCopyableSets();

    void ForceIncreasingDts(AVPacket* packet);
    void ReceivePackets();
    void ReceiveAudioPackets();
    bool EncodeAudioFrame();
    bool EncodeAudioUntil(double seconds, const VideoExportProgress& progress);
    bool StepVideo(const VideoTimeMap& timeMap);
    void CopyRemainingPackets(int64_t ptsLimit);
    bool CopyNextPacket(int64_t ptsLimit);
    AVFrame* ConvertFrame(AVFrame* frame, AVFrameVal& converted);
    void ReportProgress(const VideoExportProgress& progress, double fraction);
    double OutputFrameRate() const;

    FormatSettings::VideoCodec sourceCodec_;
    FormatSettings settings_;
    MetaData metadata_;
    std::vector<std::string> encoderOptions_;
    int requestedWidth_;
    int requestedHeight_;
    bool bakeRotation_;
    bool forceYUV420P_;
    int rotation_ = 0;
    int encodedWidth_ = 0;
    int encodedHeight_ = 0;
    bool edit_;
    bool reEncode_;
    bool mp4Family_ = false;
    VideoWriteFunction write_;

    // The output's byte sinks go after the registry has freed the format
    // context (and the scaler and encoders) that use them.
    std::unique_ptr<FDHandle> ownedOutput_;
    std::unique_ptr<FDAVIO> fileIO_;
    std::unique_ptr<FDAVIOWriter> writer_;
    AVCleanup outputCleanup_;
    AVFormatContext* output_ = nullptr;
    AVCodecContext* videoEncoder_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVCodecContext* audioEncoder_ = nullptr;
    AVStream* audioStream_ = nullptr;
    bool audioFinished_ = false;
    std::unique_ptr<SourcePacketPolicy> policy_;

    // The scaler and the frames it was made for: a source may change its
    // size or format midway, and a scaler reads the size it was made with.
    SwsContext* scaler_ = nullptr;
    int scalerWidth_ = 0;
    int scalerHeight_ = 0;
    int scalerFormat_ = -1;
    int scalerRange_ = 0;
    int scalerColorSpace_ = 0;

    std::vector<unsigned char> audioScratch_;
    SoundDataPtr sound_;
    int64_t audioPosition_ = 0;
    AVFrameVal frame_;
    int64_t outputFrameCount_ = 0;
    int64_t lastVideoPts_ = -1;
    int64_t audioPts_ = -1;
    int64_t lastDts_;
    std::string extension_;
};

} // namespace PN
