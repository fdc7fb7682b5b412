/*
 * Writes sixteen bytes as hex text through a digit table, high half of each byte first.
 */
#include "Platform/VST3/ClassIdText.h"

namespace VST3 {

std::string ClassIdText(const char* sixteenBytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(32);
    for (int i = 0; i < 16; ++i) {
        // A plain char may be signed, which would make bytes from 0x80 up negative indexes. 0xAB
        // becomes 171: 171 >> 4 is 10, 'A', and 171 & 15 is 11, 'B'.
        const auto byte = static_cast<unsigned char>(sixteenBytes[i]);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace VST3
