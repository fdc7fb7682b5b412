#pragma once
// Every file the other formats cannot read, through libavformat and
// libavcodec: registered as "FFMpeg" without extensions, so the registry
// falls back to it, and it reads the sound of movie files too. Its audio
// streams at the first stream's rate sit side by side as the channels of one
// stream (two mono tracks become one stereo sound). It also exports what no
// dedicated exporter writes: MPEG layer 2, ADTS AAC, the MP4 family (AAC or
// ALAC), WMA and Opus.

#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
#include "SoundFile/FormatSettings.h"

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace PN {

// Adds the format to the registry; later calls do nothing.
void RegisterFFMpegFormat();

class FFMpegStreamDecoder;

// One file open for decoding. Opening throws std::runtime_error naming the
// failing step ("avformat_open_input", "no audio stream", ...).
//
// Reads are sample-accurate: the frame count is the audio's own length (start
// and end trimming included) rather than the container's estimate, reads end
// there, and a seek lands on its exact frame.
class FFMpegDecoder : public FileDecoder {
public:
    explicit FFMpegDecoder(const std::string& path);
    ~FFMpegDecoder() override;

    int ChannelCount() const override { return channelCount_; }
    double FrameRate() const override { return frameRate_; }
    SampleTime FrameCount() const override { return frameCount_; }
    const ImportedFormat& Format() const override { return format_; }
    int GetSamples(float* out, int frames) override;
    void Seek(SampleTime frame) override;
    // Uncompressed sound alone in a seekable file of known length (AIFF,
    // CAF, ...): its timestamps place every frame.
    bool ReadsExactlyAnywhere() const override;

private:
    void Close();
    bool ReadPacket();
    void FillStreams();
    int GetSamplesOfOneStream(float* out, int frames);
    void Drain();
    bool Open();
    void Rewind();
    SampleTime CountFrames(bool movie);
    SampleTime CountPacketFrames();
    int64_t FirstPacketPosition();
    void NoteFirstPackets();
    void DecodeForward(SampleTime frame);
    SampleTime Preroll() const;
    void ClearQueues();

    std::string path_;
    AVFormatContext* input_ = nullptr;
    std::chrono::steady_clock::time_point openDeadline_; // while opening; read by FFmpeg's interrupt callback
    std::vector<std::unique_ptr<FFMpegStreamDecoder>> streams_;
    std::vector<std::deque<AVPacket*>> queues_;
    int channelCount_ = 0;
    double frameRate_ = 0.0;
    SampleTime frameCount_ = 0;
    bool capped_ = false; // the frame count is exact: reads end there
    bool ended_ = false;
    SampleTime position_ = 0; // the frame the next GetSamples starts at
    ImportedFormat format_;
};

// Encodes the data into the target's descriptor as the settings' file type;
// false when the progress function cancelled. Throws std::runtime_error or
// AVError on failure. Writes tags only into Opus files (their Vorbis
// comments, with the picture and the markers as chapters), and only when
// given; Opus is encoded at 48 kHz, other rates resampled to it.
bool FFMpegExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                  const ExportProgress& progress, const MetaData* metadata = nullptr);

} // namespace PN
