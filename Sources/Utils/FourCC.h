#pragma once
// A four-character code as used by chunk files and codec tags. The first
// character is the most significant byte; 0 means "no code" and reads "(null)".

#include <cstdint>
#include <iosfwd>
#include <string>

namespace PN {

class FourCC {
public:
    constexpr FourCC() = default;
    constexpr explicit FourCC(uint32_t value) : value_(value) {}
    explicit FourCC(const std::string& code);
    constexpr FourCC(const char (&code)[5])
        : value_(uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                 uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])))
    {
    }

    static FourCC FromBigEndianBytes(const void* bytes);

    constexpr uint32_t Value() const { return value_; }
    std::string ToString() const;

    friend constexpr bool operator==(FourCC a, FourCC b) { return a.value_ == b.value_; }
    friend constexpr bool operator<(FourCC a, FourCC b) { return a.value_ < b.value_; }

private:
    uint32_t value_ = 0;
};

std::ostream& operator<<(std::ostream& out, FourCC code);

} // namespace PN
