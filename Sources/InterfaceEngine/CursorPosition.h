#pragma once
// The edit cursor: a frame position and the channels it applies to.
// Saved as {"position": integer, "channels": [integers]}.

#include "Utils/Range.h"

#include <iosfwd>
#include <vector>

namespace PN {

namespace Serial {
class MyValue;
class MyConstValue;
} // namespace Serial

class CursorPosition {
public:
    CursorPosition() = default;
    CursorPosition(SampleTime position, std::vector<int> channels)
        : position_(position), channels_(std::move(channels))
    {
    }

    SampleTime Position() const { return position_; }
    void SetPosition(SampleTime position) { position_ = position; }
    const std::vector<int>& Channels() const { return channels_; }
    void SetChannels(std::vector<int> channels) { channels_ = std::move(channels); }

    friend bool operator==(const CursorPosition&, const CursorPosition&) = default;

private:
    SampleTime position_ = 0;
    std::vector<int> channels_;
};

std::ostream& operator<<(std::ostream& out, const CursorPosition& cursor);

void ToValue(Serial::MyValue v, const CursorPosition& cursor);
void FromValue(Serial::MyConstValue v, CursorPosition& cursor);

} // namespace PN
