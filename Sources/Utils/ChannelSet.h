#pragma once
// A sorted set of channel numbers without duplicates.

#include <iosfwd>
#include <vector>

namespace PN {

class ChannelSet {
public:
    ChannelSet() = default;
    // Every channel 0 … count − 1.
    explicit ChannelSet(int count);

    void Insert(int channel);
    void Remove(int channel);
    // Removes every channel >= n.
    void RemoveFrom(int n);
    bool Contains(int channel) const;

    int Size() const { return static_cast<int>(channels_.size()); }
    bool Empty() const { return channels_.empty(); }
    int operator[](int i) const { return channels_[i]; }
    const std::vector<int>& Channels() const { return channels_; }
    // The channel count a sound needs to hold every channel of the set.
    int MinChannelCount() const { return channels_.empty() ? 0 : channels_.back() + 1; }

    friend bool operator==(const ChannelSet&, const ChannelSet&) = default;

private:
    std::vector<int> channels_;
};

// "(0 1 2)"; an empty set prints "()".
std::ostream& operator<<(std::ostream& out, const ChannelSet& set);

namespace Serial {
class MyValue;
class MyConstValue;
} // namespace Serial

// An array of integers. Reading sorts and drops duplicates, so a set read
// from a hand-edited file keeps the set's invariant.
void ToValue(Serial::MyValue v, const ChannelSet& set);
void FromValue(Serial::MyConstValue v, ChannelSet& set);

} // namespace PN
