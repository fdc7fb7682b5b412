/*
 * Maps the common tag fields onto a list of named comments in which a name may occur several
 * times. Texts are read by joining every match, while the year and track fields read single
 * entries; a write erases all matches before it adds one. Setters first compare the new value with
 * what the getter returns, so writing a field back unchanged leaves the list alone. Year, comments
 * and track count can each come from more than one name, and their setters update or remove the
 * alternatives too, so that no stale value is read later.
 */
#include "MetaData/MetaDataImplFLAC.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace PN {
namespace {

bool SameName(const std::string& a, const char* b)
{
    const size_t n = std::char_traits<char>::length(b);
    // The sizes must match first, because std::equal reads as many characters from b as a holds.
    // The casts keep bytes above 127 from reaching toupper as negative values, which is undefined.
    return a.size() == n && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

constexpr const char* kTrackName = "TRACKNUMBER";
constexpr const char* kTrackTotalName = "TRACKTOTAL";
constexpr const char* kTotalTracksName = "TOTALTRACKS";
// Between the values of a repeated comment where one text holds them all.
constexpr const char* kValueSeparator = "; ";

void AppendValue(std::string& joined, const std::string& value)
{
    if (!joined.empty())
        joined += kValueSeparator;
    joined += value;
}

} // namespace

// Artwork, time reference, cue sheet and padding keep their defaults here and come through their
// setters.
MetaDataImplFLAC::MetaDataImplFLAC(const TagFieldList& items, const MetaDataImplWAV& wavPart,
                                   const std::vector<ApplicationBlock>& applicationBlocks,
                                   const std::vector<std::string>& otherPictures)
    : items_(items), wavPart_(wavPart), applicationBlocks_(applicationBlocks), otherPictures_(otherPictures)
{
}

MetaDataImplFLAC::~MetaDataImplFLAC() = default;

const std::string& MetaDataImplFLAC::Get(const char* name) const
{
    return GetTagField(items_, name);
}

bool MetaDataImplFLAC::Has(const char* name) const
{
    return std::any_of(items_.begin(), items_.end(), [&](const auto& item) { return SameName(item.first, name); });
}

std::string MetaDataImplFLAC::Joined(const char* name) const
{
    std::string joined;
    for (const auto& [key, value] : items_)
        if (SameName(key, name))
            AppendValue(joined, value);
    return joined;
}

// An empty value removes the name altogether.
void MetaDataImplFLAC::Set(const char* name, const std::string& value)
{
    std::erase_if(items_, [&](const auto& item) { return SameName(item.first, name); });
    if (!value.empty())
        AddTagField(items_, name, value);
}

// A text that reads as it is already changes nothing, so that setting the
// tags from themselves keeps every value of a repeated comment apart.
void MetaDataImplFLAC::SetText(const char* name, const std::string& text)
{
    // With ARTIST=A and ARTIST=B, setting "A; B" keeps both entries; setting "A" leaves one.
    if (text != Joined(name))
        Set(name, text);
}

std::string MetaDataImplFLAC::Title() const { return Joined("TITLE"); }
void MetaDataImplFLAC::SetTitle(const std::string& text) { SetText("TITLE", text); }
std::string MetaDataImplFLAC::Album() const { return Joined("ALBUM"); }
void MetaDataImplFLAC::SetAlbum(const std::string& text) { SetText("ALBUM", text); }
std::string MetaDataImplFLAC::Artist() const { return Joined("ARTIST"); }
void MetaDataImplFLAC::SetArtist(const std::string& text) { SetText("ARTIST", text); }
std::string MetaDataImplFLAC::Genre() const { return Joined("GENRE"); }
void MetaDataImplFLAC::SetGenre(const std::string& text) { SetText("GENRE", text); }

std::string MetaDataImplFLAC::Year() const
{
    // The date as the file gave it: "2003-07-01" stays a full date, so an
    // export to ID3 (TDRC), INFO (ICRD) or MP4 (\251day) keeps the day.
    if (const std::string& date = Get("DATE"); !date.empty())
        return date;
    // Also reached when DATE exists but is empty.
    return Get("YEAR");
}

void MetaDataImplFLAC::SetYear(const std::string& text)
{
    if (text == Year())
        return; // the comments stay as they were
    // DATE is written even if only YEAR existed, since the getter prefers it. Clearing must drop
    // both, or an old YEAR would show again.
    Set("DATE", text);
    if (Has("YEAR"))
        Set("YEAR", text);
}

std::string MetaDataImplFLAC::Comments() const
{
    std::string joined = Joined("COMMENT");
    // Exports that wrote both gave them one text: it is read once.
    for (const auto& [key, value] : items_)
        if (SameName(key, "DESCRIPTION") &&
            std::none_of(items_.begin(), items_.end(), [&](const auto& item) {
                // COMMENT=a, DESCRIPTION=a and DESCRIPTION=b read as "a; b".
                return SameName(item.first, "COMMENT") && item.second == value;
            }))
            AppendValue(joined, value);
    return joined;
}

void MetaDataImplFLAC::SetComments(const std::string& text)
{
    if (text == Comments())
        return;
    const bool description = Has("DESCRIPTION");
    // A list holding only DESCRIPTION gains no COMMENT. Where both exist they get the same text,
    // which the getter then reads once.
    if (!description || Has("COMMENT"))
        Set("COMMENT", text);
    if (description)
        Set("DESCRIPTION", text);
}

int MetaDataImplFLAC::TrackNumber() const
{
    return std::atoi(Get(kTrackName).c_str());
}

int MetaDataImplFLAC::TrackCount() const
{
    // The first total that isn't empty decides, even if it has no digits and so yields 0.
    for (const char* name : {kTrackTotalName, kTotalTracksName})
        if (const std::string& total = Get(name); !total.empty())
            return std::atoi(total.c_str());
    const std::string& value = Get(kTrackName);
    const size_t slash = value.find('/');
    return slash == std::string::npos ? 0 : std::atoi(value.c_str() + slash + 1);
}

void MetaDataImplFLAC::SetTrackNumber(int number)
{
    // The count is read before TRACKNUMBER is rewritten, as it may exist only there: "3/12" set to
    // 4 becomes TRACKNUMBER=4 and TRACKTOTAL=12.
    if (number != TrackNumber())
        SetTrack(number, TrackCount());
}

void MetaDataImplFLAC::SetTrackCount(int count)
{
    if (count != TrackCount())
        SetTrack(TrackNumber(), count);
}

void MetaDataImplFLAC::SetTrack(int number, int count)
{
    // Zero stands for no value and removes the comment.
    Set(kTrackName, number != 0 ? std::to_string(number) : std::string());
    const std::string total = count != 0 ? std::to_string(count) : std::string();
    Set(kTrackTotalName, total);
    // A TOTALTRACKS left behind would supply the old count once TRACKTOTAL is removed.
    if (Has(kTotalTracksName))
        Set(kTotalTracksName, total);
}

std::unique_ptr<MetaDataImplFLAC> MakeMetaDataImplFLAC(const TagFieldList& items, const MetaDataImplWAV& wavPart,
                                                       const std::vector<ApplicationBlock>& applicationBlocks,
                                                       const std::vector<std::string>& otherPictures)
{
    return std::make_unique<MetaDataImplFLAC>(items, wavPart, applicationBlocks, otherPictures);
}

} // namespace PN
