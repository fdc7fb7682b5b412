#include "MetaData/MetaDataText.h"

#include "MetaData/MetaData.h"

#include <ostream>
#include <string>

namespace PN {

std::ostream& PrintMetaData(std::ostream& out, const MetaData& metadata)
{
    const struct {
        const char* label;
        std::string text;
    } lines[] = {
        {"Title", metadata.Title()}, {"Album", metadata.Album()}, {"Artist", metadata.Artist()},
        {"Year", metadata.Year()},   {"Genre", metadata.Genre()}, {"Comments", metadata.Comments()},
    };
    for (const auto& line : lines)
        out << line.label << ":\t" << (line.text.empty() ? "(none)" : line.text) << "\n";
    const int track = metadata.TrackNumber();
    const int count = metadata.TrackCount();
    if (track && count)
        out << "Track:\t" << track << "/" << count << "\n";
    else if (track)
        out << "Track:\t" << track << "\n";
    else if (count)
        out << "Track:\t??/" << count << "\n";
    const Image artwork = metadata.Artwork();
    if (artwork.IsValid()) {
        std::string mimeType, bytes;
        artwork.GetEncoded(mimeType, bytes);
        out << "Picture: " << mimeType << ", " << bytes.size() << " bytes\n";
    }
    return out;
}

} // namespace PN
