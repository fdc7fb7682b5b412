/*
 * Wraps a std::vector so that channels can be counted and indexed with int; the vector's size is
 * the channel count, so no second field has to be kept in step.
 */
#pragma once
// One value per channel, in channel order.

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace PN {

template <typename T>
class MultiChannelContainer {
public:
    MultiChannelContainer() = default;
    // A zero or negative count gives an empty container.
    explicit MultiChannelContainer(int channelCount, const T& value = T())
        : values_(channelCount > 0 ? static_cast<size_t>(channelCount) : 0, value)
    {
    }
    // Braces pick this one: with T = int, {2} is one channel holding 2, while (2) is two channels
    // holding 0.
    MultiChannelContainer(std::initializer_list<T> values) : values_(values) {}
    explicit MultiChannelContainer(std::vector<T> values) : values_(std::move(values)) {}

    int ChannelCount() const { return static_cast<int>(values_.size()); }
    bool empty() const { return values_.empty(); }
    size_t size() const { return values_.size(); }

    // Unchecked: channel must lie in 0 ... ChannelCount() - 1.
    T& operator[](int channel) { return values_[static_cast<size_t>(channel)]; }
    const T& operator[](int channel) const { return values_[static_cast<size_t>(channel)]; }

    // Channels that remain keep their values; only added ones get value. The count must not be
    // negative.
    void resize(int channelCount, const T& value = T()) { values_.resize(static_cast<size_t>(channelCount), value); }
    void push_back(T value) { values_.push_back(std::move(value)); }
    void clear() { values_.clear(); }

    auto begin() { return values_.begin(); }
    auto end() { return values_.end(); }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

    const std::vector<T>& Values() const { return values_; }
    std::vector<T>& Values() { return values_; }

    bool operator==(const MultiChannelContainer&) const = default;

private:
    std::vector<T> values_;
};

} // namespace PN
