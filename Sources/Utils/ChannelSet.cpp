/*
 * Keeps channel numbers ascending and unique in a vector, which lets lookups use binary search and
 * makes equal sets compare equal as vectors.
 */
#include "Utils/ChannelSet.h"

#include "Utils/Serial.h"

#include <algorithm>
#include <ostream>

namespace PN {

ChannelSet::ChannelSet(int count)
{
    // Ascending order keeps the vector sorted; a count of zero or less gives an empty set.
    for (int channel = 0; channel < count; ++channel)
        channels_.push_back(channel);
}

void ChannelSet::Insert(int channel)
{
    auto it = std::lower_bound(channels_.begin(), channels_.end(), channel);
    // The search stops at the channel itself or at the place where it belongs, so inserting there
    // keeps the order.
    if (it == channels_.end() || *it != channel)
        channels_.insert(it, channel);
}

void ChannelSet::Remove(int channel)
{
    auto it = std::lower_bound(channels_.begin(), channels_.end(), channel);
    if (it != channels_.end() && *it == channel)
        channels_.erase(it);
}

void ChannelSet::RemoveFrom(int n)
{
    // With channels 0, 2 and 5, n = 3 leaves 0 and 2.
    channels_.erase(std::lower_bound(channels_.begin(), channels_.end(), n), channels_.end());
}

bool ChannelSet::Contains(int channel) const
{
    return std::binary_search(channels_.begin(), channels_.end(), channel);
}

std::ostream& operator<<(std::ostream& out, const ChannelSet& set)
{
    out << "(";
    for (int i = 0; i < set.Size(); ++i)
        out << (i ? " " : "") << set[i];
    return out << ")";
}

void ToValue(Serial::MyValue v, const ChannelSet& set)
{
    ToValue(v, set.Channels());
}

void FromValue(Serial::MyConstValue v, ChannelSet& set)
{
    std::vector<int> channels;
    FromValue(v, channels);
    // Starts afresh so no old channel survives; [2, 0, 2] becomes (0 2).
    set = ChannelSet();
    for (int channel : channels)
        set.Insert(channel);
}

} // namespace PN
