#include "MetaData/VorbisComments.h"

#include "MetaData/MetaDataImplFLAC.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace PN {
namespace {

bool StartsWithIgnoringCase(const std::string& text, size_t at, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i)
        if (at + i >= text.size() || std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i])
            return false;
    return true;
}

// The whole text as a number (no spaces, nothing left over).
template <typename T>
bool ReadNumber(const std::string& text, T& out)
{
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, out);
    return error == std::errc() && end == last && first != last;
}

std::string Digits(long long value, int width)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, value);
    return text;
}

std::string UpToNul(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

} // namespace

bool VorbisChapters::Add(const std::string& name, const std::string& value)
{
    constexpr size_t kPrefix = 7; // "chapter"
    if (!StartsWithIgnoringCase(name, 0, "chapter"))
        return false;
    // Three characters of number as other programs write them; more digits
    // too, so that the chapters from the thousandth on read back.
    size_t end = kPrefix;
    if (end < name.size() && (name[end] == '-' || name[end] == '+'))
        ++end;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))
        ++end;
    int number = 0;
    if (end - kPrefix < 3 || !ReadNumber(name.substr(kPrefix, end - kPrefix), number))
        return false;
    const size_t suffix = name.size() - end;
    if (suffix == 3 && StartsWithIgnoringCase(name, end, "url"))
        return true;
    if (suffix == 4 && StartsWithIgnoringCase(name, end, "name")) {
        chapters_[number].name = value;
        return true;
    }
    if (suffix != 0)
        return false;

    std::vector<std::string> parts;
    for (size_t at = 0; at <= value.size();) {
        const size_t colon = std::min(value.find(':', at), value.size());
        if (colon > at || parts.empty())
            parts.push_back(value.substr(at, colon - at));
        at = colon + 1;
    }
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (parts.size() != 3 || !ReadNumber(parts[0], hours) || !ReadNumber(parts[1], minutes) ||
        !ReadNumber(parts[2], seconds) || !std::isfinite(seconds))
        return false;
    chapters_[number].seconds = seconds + hours * 3600.0 + minutes * 60.0;
    return true;
}

Markers VorbisChapters::ToMarkers(double frameRate) const
{
    Markers markers;
    for (const auto& [number, chapter] : chapters_)
        markers.Add(Marker(static_cast<SampleTime>(chapter.seconds * frameRate), chapter.name), false);
    return markers;
}

std::string VorbisChapterTime(SampleTime position, double frameRate)
{
    const double p = double(position), r = frameRate;
    const double h = std::floor(p / r / 3600);
    double q = std::trunc(p - h * r * 3600);
    const double m = std::floor(q / r / 60);
    q = std::trunc(q - m * r * 60);
    const double s = std::floor(q / r);
    const double ms = std::trunc(std::trunc(q - s * r) * 1000 / r);
    return Digits((long long)h, 2) + ":" + Digits((long long)m, 2) + ":" + Digits((long long)s, 2) + "." +
           Digits((long long)ms, 3);
}

TagFieldList VorbisCommentsForExport(const MetaData& metadata, double frameRate)
{
    TagFieldList comments;
    if (const auto* flac = dynamic_cast<const MetaDataImplFLAC*>(&metadata.Impl())) {
        comments = flac->Items();
    } else {
        const std::pair<const char*, std::string> fields[] = {
            {"TITLE", metadata.Title()}, {"ALBUM", metadata.Album()}, {"ARTIST", metadata.Artist()},
            {"YEAR", metadata.Year()},   {"GENRE", metadata.Genre()}, {"DESCRIPTION", metadata.Comments()},
        };
        for (const auto& [name, value] : fields)
            if (const std::string text = UpToNul(value); !text.empty())
                AddTagField(comments, name, text);
        if (metadata.TrackNumber() != 0) {
            std::string track = std::to_string(metadata.TrackNumber());
            if (metadata.TrackCount() != 0)
                track += "/" + std::to_string(metadata.TrackCount());
            AddTagField(comments, "TRACKNUMBER", track);
        }
    }
    int i = 0;
    for (const Marker& marker : metadata.Markers().List()) {
        const std::string key = "chapter" + Digits(++i, 3);
        AddTagField(comments, key, VorbisChapterTime(marker.Position(), frameRate));
        AddTagField(comments, key + "name", marker.Name());
    }
    AddTagField(comments, "ENCODER", "Peltrane");
    return comments;
}

} // namespace PN
