#include "FileFormats/LameFormat.h"

#include "SoundFile/FormatSettings.h"
#include "Utils/Assert.h"
#include "Utils/FileUtils.h"

#include <lame/lame.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace PN {
namespace {

constexpr int kBlockFrames = 4096;
// LAME's worst case for one call: 1.25 × samples + 7200 bytes.
constexpr size_t kOutputBytes = kBlockFrames * 5 / 4 + 7200;
// lame_encode_buffer_float takes samples in the 16-bit range.
constexpr float kLameScale = 32768.0f;

std::atomic<bool> omitXingHeader{false};

class LameFormat : public FileFormat {
public:
    LameFormat() : FileFormat("Lame") {}

protected:
    bool DoExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings, const MetaData&,
                  const ExportProgress& progress, std::string*) override
    {
        LameExporter().Export(std::move(data), target, settings, progress);
        return true;
    }
};

} // namespace

void RegisterLameFormat()
{
    static LameFormat format;
    static std::once_flag once;
    std::call_once(once, [] { RegisterFileFormat(&format); });
}

void SetOmitXingHeader(bool omit)
{
    omitXingHeader = omit;
}

bool OmitXingHeader()
{
    return omitXingHeader;
}

size_t SilenceInfiniteOrNan(std::vector<float>& buffer, size_t samples)
{
    PN_ASSERT(samples <= buffer.size()).Value("samples", samples).Value("size", buffer.size());
    samples = std::min(samples, buffer.size());
    size_t replaced = 0;
    float first = 0;
    for (size_t i = 0; i < samples; ++i)
        if (!std::isfinite(buffer[i])) {
            if (replaced++ == 0)
                first = buffer[i];
            buffer[i] = 0;
        }
    PN_ASSERT(replaced == 0).Value("first", first).Value("count", replaced).Msg("samples that are not finite");
    return replaced;
}

LameExporter::~LameExporter()
{
    if (gfp_)
        lame_close(gfp_);
}

void LameExporter::Export(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                          const ExportProgress& progress)
{
    PN_ASSERT(!gfp_);
    const int channels = data->ChannelCount();
    if (channels != 1 && channels != 2)
        throw std::runtime_error("MP3 files can only contain one or two channels, but this document has " +
                                 std::to_string(channels) + ". Convert it to mono or stereo before saving it as MP3.");

    gfp_ = lame_init();
    if (!gfp_)
        throw std::runtime_error("lame_init failed");
    lame_set_num_channels(gfp_, channels);
    lame_set_in_samplerate(gfp_, int(data->FrameRate()));
    lame_set_brate(gfp_, settings.bitrate);
    lame_set_mode(gfp_, channels == 1 ? MONO : settings.jointStereo ? JOINT_STEREO : STEREO);
    lame_set_quality(gfp_, settings.quality);
    if (settings.vbr) {
        lame_set_VBR(gfp_, vbr_default);
        lame_set_VBR_q(gfp_, settings.vbrQuality);
    }
    const bool writeInfoFrame = !OmitXingHeader();
    lame_set_bWriteVbrTag(gfp_, writeInfoFrame ? 1 : 0);
    if (lame_init_params(gfp_) < 0)
        throw std::runtime_error("lame_init_params failed");

    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    std::vector<unsigned char> output(kOutputBytes);
    const SampleTime total = data->MaxFrameCount();
    for (SampleTime n = 0; n < total;) {
        const SampleTime g = std::min<SampleTime>(kBlockFrames, total - n);
        const int leftCount = std::max(0, data->GetSamplesForChannel(0, left.data(), n, g));
        int count = leftCount;
        if (channels == 2) {
            const int rightCount = std::max(0, data->GetSamplesForChannel(1, right.data(), n, g));
            count = std::max(leftCount, rightCount);
            std::fill(left.begin() + leftCount, left.begin() + count, 0.0f);
            std::fill(right.begin() + rightCount, right.begin() + count, 0.0f);
        }
        for (std::vector<float>* buffer : {&left, &right}) {
            if (buffer == &right && channels == 1)
                break;
            std::transform(buffer->begin(), buffer->begin() + count, buffer->begin(),
                           [](float v) { return v * kLameScale; });
            SilenceInfiniteOrNan(*buffer, size_t(count));
        }
        const float* rightInput = channels == 1 ? left.data() : right.data();
        const int bytes =
            lame_encode_buffer_float(gfp_, left.data(), rightInput, count, output.data(), int(output.size()));
        if (bytes < 0)
            throw std::runtime_error("lame_encode_buffer_float failed");
        WriteFully(target.fd, output.data(), size_t(bytes), target.path);
        n += g;
        if (progress && !progress(double(n) / double(total)))
            throw std::runtime_error("cancelled");
    }

    const int bytes = lame_encode_flush(gfp_, output.data(), int(output.size()));
    if (bytes < 0)
        throw std::runtime_error("lame_encode_flush failed");
    WriteFully(target.fd, output.data(), size_t(bytes), target.path);

    if (writeInfoFrame) {
        // LAME kept the first frame of the stream free for this one; it is
        // written over it, at the start of the file (the ID3 tag comes later).
        unsigned char frame[2880];
        const size_t size = lame_get_lametag_frame(gfp_, frame, sizeof frame);
        if (size > sizeof frame)
            throw std::runtime_error("lame_get_lametag_frame failed");
        if (size > 0)
            WriteFully(target.fd, frame, size, target.path, 0);
    }
}

} // namespace PN
