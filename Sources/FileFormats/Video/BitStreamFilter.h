#pragma once
// One FFmpeg bitstream filter that turns each packet into exactly one packet.

#include <string>

struct AVBSFContext;
struct AVCodecParameters;
struct AVPacket;

namespace PN {

class BitStreamFilter {
public:
    // Throws std::runtime_error "BitStreamFilter: couldn't find filter <name>"
    // for an unknown filter, AVError when it cannot be set up.
    BitStreamFilter(const std::string& name, const AVCodecParameters* input);
    ~BitStreamFilter();
    BitStreamFilter(const BitStreamFilter&) = delete;
    BitStreamFilter& operator=(const BitStreamFilter&) = delete;

    void SetInputParameters(const AVCodecParameters* input);
    const AVCodecParameters* OutputParameters() const;
    // Replaces the packet by the filter's one output packet; a second output
    // packet throws std::runtime_error "BitStreamFilter has produced more than one packet."
    void Filter(AVPacket* packet);

private:
    AVBSFContext* context_ = nullptr;
};

} // namespace PN
