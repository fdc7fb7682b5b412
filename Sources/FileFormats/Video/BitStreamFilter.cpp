/*
 * Runs packets through one named FFmpeg bitstream filter that is expected to give exactly one
 * packet back for each one sent. The constructor finds, allocates, feeds and initialises the
 * context, in the order FFmpeg requires, and Filter then replaces the packet's contents in place.
 */
#include "FileFormats/Video/BitStreamFilter.h"

#include "FileFormats/Video/FFmpegUtils.h"

#include <cerrno>
#include <stdexcept>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavcodec/avcodec.h>
}

namespace PN {

BitStreamFilter::BitStreamFilter(const std::string& name, const AVCodecParameters* input)
{
    const AVBitStreamFilter* filter = av_bsf_get_by_name(name.c_str());
    if (!filter)
        throw std::runtime_error("BitStreamFilter: couldn't find filter " + name);
    ThrowIfAVError("BitStreamFilter, av_bsf_alloc", av_bsf_alloc(filter, &context_));
    try {
        ThrowIfAVError("BitStreamFilter, avcodec_parameters_copy to par_in",
                       avcodec_parameters_copy(context_->par_in, input));
        ThrowIfAVError("BitStreamFilter, av_bsf_init", av_bsf_init(context_));
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the context is
        // freed here.
        av_bsf_free(&context_);
        throw;
    }
}

BitStreamFilter::~BitStreamFilter()
{
    av_bsf_free(&context_);
}

void BitStreamFilter::SetInputParameters(const AVCodecParameters* input)
{
    ThrowIfAVError("BitStreamFilter, avcodec_parameters_copy to par_in", avcodec_parameters_copy(context_->par_in, input));
}

const AVCodecParameters* BitStreamFilter::OutputParameters() const
{
    return context_->par_out;
}

void BitStreamFilter::Filter(AVPacket* packet)
{
    ThrowIfAVError("av_bsf_send_packet", av_bsf_send_packet(context_, packet));
    // A filter that needs more input before it gives output fails here with EAGAIN, which is
    // thrown like other errors.
    ThrowIfAVError("av_bsf_receive_packet", av_bsf_receive_packet(context_, packet));
    // A second receive has to find nothing: EAGAIN is the good result, and a further packet is an
    // error.
    AVPacket* extra = av_packet_alloc();
    if (!extra)
        throw AVError("av_packet_alloc", AVERROR(ENOMEM));
    const int result = av_bsf_receive_packet(context_, extra);
    av_packet_free(&extra);
    if (result == AVERROR(EAGAIN))
        return;
    ThrowIfAVError("av_bsf_receive_packet", result);
    // The filter's pending output would otherwise come out with the next packet.
    av_bsf_flush(context_);
    throw std::runtime_error("BitStreamFilter has produced more than one packet.");
}

} // namespace PN
