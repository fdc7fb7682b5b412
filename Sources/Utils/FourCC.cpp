/*
 * Packs four characters into one 32-bit number, first character highest, and unpacks it again for
 * printing.
 */
#include "Utils/FourCC.h"

#include "Utils/Assert.h"

#include <ostream>

namespace PN {

FourCC::FourCC(const std::string& code)
{
    PN_ASSERT(code.size() == 4 || code == "(null)").Value("s.size()", code.size());
    if (code == "(null)")
        return;
    // A shorter string fills from the top; nothing past its end is read.
    for (size_t i = 0; i < 4; ++i)
        value_ = value_ << 8 | (i < code.size() ? uint8_t(code[i]) : 0);
}

// Built with shifts, so the host's byte order does not matter and the four bytes need no
// alignment.
FourCC FourCC::FromBigEndianBytes(const void* bytes)
{
    const auto* b = static_cast<const uint8_t*>(bytes);
    return FourCC(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

std::string FourCC::ToString() const
{
    if (value_ == 0)
        return "(null)";
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // Shifts of 24, 16, 8 and 0 take the top byte first; a zero byte prints as a space.
        char c = char(value_ >> (24 - 8 * i) & 0xff);
        text[i] = c == 0 ? ' ' : c;
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, FourCC code)
{
    return out << '\'' << code.ToString() << '\'';
}

} // namespace PN
