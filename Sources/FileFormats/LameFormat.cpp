#include "FileFormats/LameFormat.h"

#include "FileFormats/LameEncoder.h"

#include "SoundFile/FormatSettings.h"
#include "Utils/Assert.h"
#include "Utils/FileUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace PN {
namespace {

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

void LameExporter::Export(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                          const ExportProgress& progress)
{
    const int channels = data->ChannelCount();
    if (channels != 1 && channels != 2)
        throw std::runtime_error("MP3 files can only contain one or two channels, but this document has " +
                                 std::to_string(channels) + ". Convert it to mono or stereo before saving it as MP3.");

    LameEncoder::Settings lame;
    lame.channels = channels;
    lame.frameRate = int(data->FrameRate());
    lame.kbps = settings.bitrate;
    lame.mode = settings.jointStereo ? LameEncoder::Mode::jointStereo : LameEncoder::Mode::stereo;
    lame.quality = settings.quality;
    lame.vbr = settings.vbr;
    lame.vbrQuality = settings.vbrQuality;
    lame.infoFrame = !OmitXingHeader();
    LameEncoder encoder(lame);

    constexpr int kBlockFrames = LameEncoder::kBlockFrames;
    std::vector<float> left(kBlockFrames), right(kBlockFrames);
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
        SilenceInfiniteOrNan(left, size_t(count));
        if (channels == 2)
            SilenceInfiniteOrNan(right, size_t(count));
        const size_t bytes = encoder.Encode(left.data(), right.data(), count);
        WriteFully(target.fd, encoder.Output(), bytes, target.path);
        n += g;
        if (progress && !progress(double(n) / double(total)))
            throw std::runtime_error("cancelled");
    }
    const size_t bytes = encoder.Flush();
    WriteFully(target.fd, encoder.Output(), bytes, target.path);

    if (lame.infoFrame) {
        // LAME kept the first frame of the stream free for this one; it is
        // written over it, at the start of the file (the ID3 tag comes later).
        const std::vector<unsigned char> frame = encoder.InfoFrame();
        if (!frame.empty())
            WriteFully(target.fd, frame.data(), frame.size(), target.path, 0);
    }
}

} // namespace PN
