/*
 * Keeps a numbered list of the decoder parameter sets a stream uses and tells which one a packet
 * needs. MakeParameterSetTracker chooses the strategy from the container and codec: reading
 * replacement extradata from packet side data, gathering HEVC units from the packet bytes, or
 * always answering 0. The first two carry the current index from packet to packet, so packets have
 * to be tracked in reading order. Set 0 is the stream's own extradata, and later sets are
 * appended, which keeps earlier indexes valid. AttachParameterSet works in the other direction and
 * puts a chosen set on a packet.
 */
#include "FileFormats/Video/ParameterSetTracker.h"

#include "FileFormats/Video/FFmpegUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace PN {

ParameterSetTracker::ParameterSetTracker(const AVCodecParameters* parameters)
{
    ParameterSetBytes own;
    if (parameters && parameters->extradata && parameters->extradata_size > 0)
        own.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
    // Added even when empty, so index 0 exists for a stream without extradata.
    sets_.push_back(std::move(own));
    usable_.push_back(true);
}

ParameterSetTracker::~ParameterSetTracker() = default;

void ParameterSetTracker::OnSeek(int64_t) {}

bool ParameterSetTracker::WantsFirstPacket() const
{
    return false;
}

int ParameterSetTracker::AddParameterSet(const uint8_t* data, size_t size)
{
    // Equal bytes share one index, so a stream going from its own set to another and back gives 0,
    // 1, 0. Testing for size 0 first keeps memcmp away from null pointers.
    for (size_t i = 0; i < sets_.size(); ++i)
        if (sets_[i].size() == size && (size == 0 || std::memcmp(sets_[i].data(), data, size) == 0))
            return static_cast<int>(i);
    sets_.emplace_back(data, data + size);
    usable_.push_back(true);
    return Count() - 1;
}

void ParameterSetTracker::AttachParameterSet(AVPacket* packet, int index)
{
    // The set is needed only where the index changes, and side data already on the packet takes
    // precedence. The index is remembered in either case, and also when the set is empty and
    // nothing is attached.
    if (index != lastAttached_ && !av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, nullptr)) {
        const ParameterSetBytes& set = ParameterSet(index);
        if (!set.empty()) {
            uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, set.size());
            if (!side)
                throw AVError("av_packet_new_side_data", AVERROR(ENOMEM));
            std::memcpy(side, set.data(), set.size());
        }
    }
    lastAttached_ = index;
}

namespace {

constexpr int kVPS = 32;
constexpr int kSPS = 33;
constexpr int kPPS = 34;

int UnitType(const ParameterSetBytes& unit)
{
    // In HEVC the type is the six bits after the first bit of the header: 0x40 gives 32, 0x42
    // gives 33 and 0x44 gives 34. The unit must not be empty.
    return (unit[0] >> 1) & 0x3F;
}

// Bits of a unit's payload (after its 2-byte header) with the
// emulation-prevention bytes taken out.
class BitReader {
public:
    explicit BitReader(const ParameterSetBytes& unit)
    {
        int zeros = 0;
        for (size_t i = 2; i < unit.size(); ++i) {
            // A 3 after two zero bytes was inserted by the encoder so that the payload cannot
            // imitate a start code: 00 00 03 01 is read as 00 00 01. The zero count starts afresh
            // behind it.
            if (zeros >= 2 && unit[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = unit[i] == 0 ? zeros + 1 : 0;
            bytes_.push_back(unit[i]);
        }
    }
    bool Skip(size_t bits)
    {
        // The position may end up past the data; Bit then fails, so a caller that misses the
        // result here is still stopped at its next read. Landing exactly on the end succeeds.
        position_ += bits;
        return position_ <= bytes_.size() * 8;
    }
    bool Bit(unsigned& value)
    {
        if (position_ >= bytes_.size() * 8)
            return false;
        value = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
        ++position_;
        return true;
    }
    bool Bits(int count, unsigned& value)
    {
        value = 0;
        for (int i = 0; i < count; ++i) {
            unsigned bit;
            if (!Bit(bit))
                return false;
            value = (value << 1) | bit;
        }
        return true;
    }
    // Counts zeros up to the first 1, then reads as many bits again: 00101 has two zeros and the
    // rest 01, so it gives 3 + 1 = 4.
    bool UnsignedGolomb(unsigned& value)
    {
        int zeros = 0;
        for (unsigned bit = 0;;) {
            if (!Bit(bit))
                return false;
            if (bit)
                break;
            // 32 zeros would need a shift by the full width of a 32-bit unsigned, which is
            // undefined, so such a code is refused.
            if (++zeros >= 32)
                return false;
        }
        unsigned rest;
        if (!Bits(zeros, rest))
            return false;
        value = (1u << zeros) - 1 + rest;
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

int SPSId(const ParameterSetBytes& unit)
{
    if (unit.size() < 3)
        return -1;
    // The first payload byte holds a 4-bit VPS id, the number of extra sub-layers in 3 bits and
    // one flag.
    const int subLayers = (unit[2] >> 1) & 7;
    BitReader bits(unit);
    // Passes that byte and the general profile and level, 88 + 8 bits, to reach the sub-layer
    // flags.
    if (!bits.Skip(8 + 96))
        return -1;
    // The flags of all sub-layers come before any of their data, so they are collected first and
    // used to size the skips below.
    std::vector<std::pair<unsigned, unsigned>> present(static_cast<size_t>(subLayers));
    for (auto& [profile, level] : present)
        if (!bits.Bit(profile) || !bits.Bit(level))
            return -1;
    // When there are sub-layers, the flags are padded to eight pairs: with 2 of them, 4 bits were
    // read and 12 are skipped.
    if (subLayers > 0 && !bits.Skip(static_cast<size_t>(2 * (8 - subLayers))))
        return -1;
    for (const auto& [profile, level] : present)
        if (!bits.Skip((profile ? 88u : 0u) + (level ? 8u : 0u)))
            return -1;
    unsigned id;
    return bits.UnsignedGolomb(id) ? static_cast<int>(id) : -1;
}

} // namespace

std::vector<ParameterSetBytes> SplitHEVCParameterSets(const uint8_t* data, size_t size)
{
    std::vector<ParameterSetBytes> units;
    // Matches the 3-byte form only. The extra zero of a 4-byte code falls to the unit before it
    // and is trimmed there.
    auto startCode = [&](size_t at) { return at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1; };
    size_t at = 0;
    while (at < size && !startCode(at))
        ++at;
    while (at < size) {
        const size_t begin = at + 3;
        size_t end = begin;
        while (end < size && !startCode(end))
            ++end;
        // A parameter set ends in a stop bit, so its last byte is not zero; zeros here are padding
        // or the start of the next code. In 40 01 0C 00 00 00 01 the unit is 40 01 0C.
        size_t last = end;
        while (last > begin && data[last - 1] == 0)
            --last;
        // Shorter pieces lack the full 2-byte header, which UnitType and the id readers count on.
        if (last - begin > 1) {
            ParameterSetBytes unit(data + begin, data + last);
            const int type = UnitType(unit);
            if (type == kVPS || type == kSPS || type == kPPS)
                units.push_back(std::move(unit));
        }
        at = end;
    }
    return units;
}

// Gives -1 for other unit types and for units too short to read. A VPS has its id in the top four
// bits after the header, a PPS starts with it as a Golomb code, and an SPS has it behind the
// profile data.
int HEVCParameterSetId(const ParameterSetBytes& unit)
{
    if (unit.size() < 2)
        return -1;
    switch (UnitType(unit)) {
    case kVPS:
        return unit.size() < 3 ? -1 : unit[2] >> 4;
    case kSPS:
        return SPSId(unit);
    case kPPS: {
        BitReader bits(unit);
        unsigned id;
        return bits.UnsignedGolomb(id) ? static_cast<int>(id) : -1;
    }
    default:
        return -1;
    }
}

namespace {

class SampleDescriptionTracker : public ParameterSetTracker {
public:
    using ParameterSetTracker::ParameterSetTracker;
    int TrackPacket(const AVPacket* packet) override
    {
        size_t size = 0;
        const uint8_t* side = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &size);
        // A packet without new extradata goes on with the set of the packets before it.
        if (side && size > 0)
            current_ = AddParameterSet(side, size);
        return current_;
    }
    bool MayChange() const override { return true; }
    bool WantsFirstPacket() const override { return true; }
};

class InBandParameterSetTracker : public ParameterSetTracker {
public:
    InBandParameterSetTracker(const AVCodecParameters* parameters, int64_t startTime)
        : ParameterSetTracker(parameters), startTime_(startTime)
    {
    }

    int TrackPacket(const AVPacket* packet) override
    {
        const std::vector<ParameterSetBytes> found =
            SplitHEVCParameterSets(packet->data, packet->size > 0 ? static_cast<size_t>(packet->size) : 0);
        if (found.empty())
            return current_;
        const ParameterSetBytes& currentSet = ParameterSet(current_);
        // Works on copies of the units, so the stored set stays as it is for packets already given
        // its index.
        std::vector<ParameterSetBytes> working = SplitHEVCParameterSets(currentSet.data(), currentSet.size());
        for (const ParameterSetBytes& unit : found) {
            // Streams often repeat their parameter sets unchanged; an identical unit needs no
            // update.
            if (std::find(working.begin(), working.end(), unit) != working.end())
                continue;
            const int type = UnitType(unit);
            const int id = HEVCParameterSetId(unit);
            auto same = working.end();
            // A unit whose id cannot be read replaces nothing and is added beside the others.
            if (id >= 0)
                same = std::find_if(working.begin(), working.end(), [&](const ParameterSetBytes& other) {
                    return UnitType(other) == type && HEVCParameterSetId(other) == id;
                });
            if (same != working.end()) {
                *same = unit;
                continue;
            }
            // Inserting before the first higher type keeps the order VPS, SPS, PPS, in which each
            // kind follows the one it refers to. A second SPS goes behind the first and ahead of
            // the PPS.
            auto later = std::find_if(working.begin(), working.end(),
                                      [&](const ParameterSetBytes& other) { return UnitType(other) > type; });
            working.insert(later, unit);
        }
        for (int i = 0; i < Count(); ++i) {
            const ParameterSetBytes& set = ParameterSet(i);
            // Compares units instead of raw bytes, so extradata written with 3-byte start codes
            // still matches although the join below writes 4-byte ones.
            if (SplitHEVCParameterSets(set.data(), set.size()) == working) {
                current_ = i;
                return current_;
            }
        }
        ParameterSetBytes joined;
        for (const ParameterSetBytes& unit : working) {
            joined.insert(joined.end(), {0, 0, 0, 1});
            joined.insert(joined.end(), unit.begin(), unit.end());
        }
        current_ = AddParameterSet(joined.data(), joined.size());
        return current_;
    }

    void OnSeek(int64_t target) override
    {
        // An unknown or negative start time counts as 0. A seek to the start or before it returns
        // to the stream's own set; a later target keeps the current one until packets bring other
        // units.
        const int64_t start = startTime_ == AV_NOPTS_VALUE || startTime_ < 0 ? 0 : startTime_;
        if (start >= target)
            current_ = 0;
    }
    bool MayChange() const override { return true; }

private:
    int64_t startTime_;
};

class FixedParameterSets : public ParameterSetTracker {
public:
    using ParameterSetTracker::ParameterSetTracker;
    int TrackPacket(const AVPacket*) override { return 0; }
    bool MayChange() const override { return false; }
};

bool StartsWithStartCode(const AVCodecParameters* parameters)
{
    const uint8_t* d = parameters->extradata;
    if (!d || parameters->extradata_size < 4)
        return false;
    // Tells start-code extradata from the hvcC record used in MP4, which begins with a version
    // byte of 1.
    return (d[0] == 0 && d[1] == 0 && d[2] == 1) || (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1);
}

} // namespace

std::unique_ptr<ParameterSetTracker> MakeParameterSetTracker(const AVFormatContext* format, const AVStream* stream)
{
    const AVCodecParameters* parameters = stream->codecpar;
    // FFmpeg names this demuxer with a comma-separated list beginning "mov,", so only the prefix
    // is compared. The test comes first, so such files use side data whatever their codec.
    if (format && format->iformat && format->iformat->name && std::strncmp(format->iformat->name, "mov,", 4) == 0)
        return std::make_unique<SampleDescriptionTracker>(parameters);
    if (parameters->codec_id == AV_CODEC_ID_HEVC && StartsWithStartCode(parameters))
        return std::make_unique<InBandParameterSetTracker>(parameters, stream->start_time);
    return std::make_unique<FixedParameterSets>(parameters);
}

} // namespace PN
