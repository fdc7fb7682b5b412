#pragma once
// A reader for the rich text that scripts arrive in (files and the clipboard):
// paragraphs, tabs, fonts, sizes, text and background colours, bold and
// italic, and the \uN and \'hh escapes. Destinations it does not show (style
// sheets, pictures, document information, anything marked \*) are skipped.
//
// Every byte is taken as hostile: the depth of nested groups and the size of
// the input are limited, numbers are clamped, and a truncated document gives
// what was read up to its end.
//
//   if (PN::LooksLikeRtf(bytes)) {
//       PN::RtfDocument doc = PN::ReadRtf(bytes);   // throws RtfError
//       for (const PN::RtfRun& run : doc.runs) ...
//   }

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace PN {

struct RtfRun {
    // In characters (code points) of RtfDocument::text.
    size_t start = 0;
    size_t length = 0;
    // Character height in twips (1/20 point); 12 points when the text names none.
    int heightTwips = 240;
    bool bold = false;
    bool italic = false;
    // 0xRRGGBB, or -1 for the control's default.
    int32_t colour = -1;
    int32_t background = -1;
    // Empty when the font table does not name the run's font.
    std::string face;

    bool SameFormat(const RtfRun& other) const;
};

struct RtfDocument {
    // Paragraph and line ends are one '\n' each.
    std::u32string text;
    // Covering the text in order, neighbours of different formats.
    std::vector<RtfRun> runs;
};

class RtfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr size_t kRtfMaxBytes = size_t(64) << 20;
constexpr int kRtfMaxDepth = 200;

// The bytes open with "{\rtf" (after white space).
bool LooksLikeRtf(std::string_view bytes);
// Throws RtfError when the input is larger than kRtfMaxBytes or nests
// groups deeper than kRtfMaxDepth.
RtfDocument ReadRtf(std::string_view bytes);

} // namespace PN
