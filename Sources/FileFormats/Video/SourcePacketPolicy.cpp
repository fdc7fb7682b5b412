/*
 * Decides how packets stay together with the configuration they were coded with on their way to
 * the muxer. MakeSourcePacketPolicy chooses from the container, the encoder's codec and the form
 * of the source's extradata. One policy attaches extradata as side data where the configuration
 * changes; the other rewrites packets to Annex B through bitstream filters. Both remember the last
 * configuration, so packets must arrive in output order, and EncoderOpened must come before that
 * encoder's packets.
 */
#include "FileFormats/Video/SourcePacketPolicy.h"

#include "FileFormats/Video/BitStreamFilter.h"
#include "FileFormats/Video/FFmpegUtils.h"
#include "FileFormats/Video/StreamData.h"
#include "FileFormats/Video/VideoFrameExtractor.h"

#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace PN {

SourcePacketPolicy::~SourcePacketPolicy() = default;
void SourcePacketPolicy::SourcePacket(AVPacket*, int) {}
void SourcePacketPolicy::EncodedPacket(AVPacket*) {}
void SourcePacketPolicy::EncoderOpened(AVCodecContext*) {}
const AVCodecParameters* SourcePacketPolicy::OutputParameters()
{
    return nullptr;
}

namespace {

// The side data belongs to the packet, so the bytes are copied into it. An empty set adds nothing.
void AddNewExtradata(AVPacket* packet, const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, size);
    if (!side)
        throw AVError("av_packet_new_side_data", AVERROR(ENOMEM));
    std::memcpy(side, data, size);
}

class SampleDescriptionPolicy : public SourcePacketPolicy {
public:
    SampleDescriptionPolicy(VideoFrameExtractor& extractor, int lastIndex)
        : extractor_(extractor), lastIndex_(lastIndex)
    {
    }

    void SourcePacket(AVPacket* packet, int parameterSet) override
    {
        // Only a change is announced: after a start at index 0, packets with sets 0, 0, 1, 1, 0
        // get side data on the third and the fifth.
        if (parameterSet != lastIndex_) {
            const ParameterSetBytes& set = extractor_.ParameterSets(parameterSet);
            AddNewExtradata(packet, set.data(), set.size());
        }
        lastIndex_ = parameterSet;
    }

    void EncodedPacket(AVPacket* packet) override
    {
        // Index -1 stands for the encoder's own configuration. The first encoded packet after
        // copied ones gets the encoder's extradata and the next ones don't. When the policy starts
        // at -1, nothing is added until a source packet has come between, as the stream already
        // declares the encoder's configuration.
        if (lastIndex_ != -1 && encoder_ && encoder_->extradata_size > 0)
            AddNewExtradata(packet, encoder_->extradata, static_cast<size_t>(encoder_->extradata_size));
        lastIndex_ = -1;
    }

    // The pointer is borrowed. After a reopening this must be called before the next encoded
    // packet, as the previous encoder has been freed by then.
    void EncoderOpened(AVCodecContext* encoder) override { encoder_ = encoder; }

private:
    VideoFrameExtractor& extractor_;
    AVCodecContext* encoder_ = nullptr;
    int lastIndex_;
};

struct ParametersDeleter {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

ParametersPtr AllocateParameters()
{
    ParametersPtr parameters(avcodec_parameters_alloc());
    if (!parameters)
        throw AVError("avcodec_parameters_alloc", AVERROR(ENOMEM));
    return parameters;
}

class InBandAnnexBPolicy : public SourcePacketPolicy {
public:
    explicit InBandAnnexBPolicy(VideoFrameExtractor& extractor) : extractor_(extractor) {}

    // The filter takes the parameter sets it inserts from the extradata it was created with, so
    // each change of set needs a new filter. The first call also switches the conversion on.
    void SelectFilter(int index)
    {
        const char* name =
            extractor_.Stream()->codecpar->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb" : "h264_mp4toannexb";
        conversion_ = std::make_unique<BitStreamFilter>(name, ParametersFor(index));
        filterIndex_ = index;
    }

    void SourcePacket(AVPacket* packet, int parameterSet) override
    {
        // No conversion means the source's extradata isn't an MP4 record, so its packets are left
        // as they are.
        if (!conversion_)
            return;
        if (parameterSet != filterIndex_)
            SelectFilter(parameterSet);
        conversion_->Filter(packet);
    }

    void EncodedPacket(AVPacket* packet) override
    {
        if (extradataFilter_)
            extradataFilter_->Filter(packet);
    }

    // The dump_extra filter puts the encoder's extradata in front of key frames, so decoding can
    // resume there after a copied run. A reopened encoder gets a new filter with its own
    // extradata.
    void EncoderOpened(AVCodecContext* encoder) override
    {
        ParametersPtr parameters = AllocateParameters();
        ThrowIfAVError("avcodec_parameters_from_context", avcodec_parameters_from_context(parameters.get(), encoder));
        extradataFilter_ = std::make_unique<BitStreamFilter>("dump_extra", parameters.get());
    }

    const AVCodecParameters* OutputParameters() override
    {
        if (!conversion_)
            return nullptr;
        // The stream declares configuration 0, so a filter left on a later set is replaced first.
        // Use the result before the next SelectFilter, which drops the filter it came from.
        if (filterIndex_ != 0)
            SelectFilter(0);
        return conversion_->OutputParameters();
    }

private:
    const AVCodecParameters* ParametersFor(int index)
    {
        if (perSet_.size() < static_cast<size_t>(index) + 1)
            perSet_.resize(static_cast<size_t>(index) + 1);
        ParametersPtr& entry = perSet_[static_cast<size_t>(index)];
        // Parameters are built once per set and kept as long as the policy. The entry is filled
        // only after every step succeeded, so a throw leaves it null for another try.
        if (!entry) {
            ParametersPtr parameters = AllocateParameters();
            ThrowIfAVError("avcodec_parameters_copy",
                           avcodec_parameters_copy(parameters.get(), extractor_.Stream()->codecpar));
            const ParameterSetBytes& set = extractor_.ParameterSets(index);
            SetExtradata(parameters.get(), set.data(), set.size());
            entry = std::move(parameters);
        }
        return entry.get();
    }

    VideoFrameExtractor& extractor_;
    std::vector<ParametersPtr> perSet_;
    std::unique_ptr<BitStreamFilter> conversion_;
    int filterIndex_ = 0;
    std::unique_ptr<BitStreamFilter> extradataFilter_;
};

} // namespace

std::unique_ptr<SourcePacketPolicy> MakeSourcePacketPolicy(VideoFrameExtractor& extractor, bool mp4Family,
                                                           int encoderCodec)
{
    const AVCodecParameters* source = extractor.Stream()->codecpar;
    const int sourceCodec = source->codec_id;
    if (encoderCodec != AV_CODEC_ID_NONE) {
        // Starts at -1 because the stream declares the encoder's configuration, so even the first
        // copied packet must bring its own.
        if (mp4Family && encoderCodec == AV_CODEC_ID_HEVC && sourceCodec == AV_CODEC_ID_HEVC)
            return std::make_unique<SampleDescriptionPolicy>(extractor, -1);
        if (encoderCodec == sourceCodec && (sourceCodec == AV_CODEC_ID_H264 || sourceCodec == AV_CODEC_ID_HEVC)) {
            auto policy = std::make_unique<InBandAnnexBPolicy>(extractor);
            if (HasMP4StyleExtradata(source))
                policy->SelectFilter(0);
            return policy;
        }
        return std::make_unique<SourcePacketPolicy>();
    }
    if (mp4Family)
        return std::make_unique<SampleDescriptionPolicy>(extractor, 0);
    if (extractor.MayChange() && HasMP4StyleExtradata(source)) {
        // The set count is complete only after the scan. With a single set the stream's extradata
        // describes every packet and no conversion is needed.
        extractor.ScanPackets();
        if (extractor.ParameterSetCount() < 2)
            return std::make_unique<SourcePacketPolicy>();
        auto policy = std::make_unique<InBandAnnexBPolicy>(extractor);
        policy->SelectFilter(0);
        return policy;
    }
    return std::make_unique<SourcePacketPolicy>();
}

const char* PolicyKind(const SourcePacketPolicy& policy)
{
    if (dynamic_cast<const SampleDescriptionPolicy*>(&policy))
        return "sample descriptions";
    if (dynamic_cast<const InBandAnnexBPolicy*>(&policy))
        return "in-band Annex B";
    return "base";
}

} // namespace PN
