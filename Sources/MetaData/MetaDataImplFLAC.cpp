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
    return a.size() == n && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

constexpr const char* kTrackName = "TRACKNUMBER";

} // namespace

MetaDataImplFLAC::MetaDataImplFLAC(const TagFieldList& items, const MetaDataImplWAV& wavPart,
                                   const std::vector<ApplicationBlock>& applicationBlocks)
    : items_(items), wavPart_(wavPart), applicationBlocks_(applicationBlocks)
{
}

MetaDataImplFLAC::~MetaDataImplFLAC() = default;

const std::string& MetaDataImplFLAC::Get(const char* name) const
{
    return GetTagField(items_, name);
}

void MetaDataImplFLAC::Set(const char* name, const std::string& value)
{
    std::erase_if(items_, [&](const auto& item) { return SameName(item.first, name); });
    if (!value.empty())
        AddTagField(items_, name, value);
}

std::string MetaDataImplFLAC::Title() const { return Get("TITLE"); }
void MetaDataImplFLAC::SetTitle(const std::string& text) { Set("TITLE", text); }
std::string MetaDataImplFLAC::Album() const { return Get("ALBUM"); }
void MetaDataImplFLAC::SetAlbum(const std::string& text) { Set("ALBUM", text); }
std::string MetaDataImplFLAC::Artist() const { return Get("ARTIST"); }
void MetaDataImplFLAC::SetArtist(const std::string& text) { Set("ARTIST", text); }
std::string MetaDataImplFLAC::Year() const { return Get("YEAR"); }
void MetaDataImplFLAC::SetYear(const std::string& text) { Set("YEAR", text); }
std::string MetaDataImplFLAC::Genre() const { return Get("GENRE"); }
void MetaDataImplFLAC::SetGenre(const std::string& text) { Set("GENRE", text); }
std::string MetaDataImplFLAC::Comments() const { return Get("DESCRIPTION"); }
void MetaDataImplFLAC::SetComments(const std::string& text) { Set("DESCRIPTION", text); }

int MetaDataImplFLAC::TrackNumber() const
{
    return std::atoi(Get(kTrackName).c_str());
}

int MetaDataImplFLAC::TrackCount() const
{
    const std::string& value = Get(kTrackName);
    const size_t slash = value.find('/');
    return slash == std::string::npos ? 0 : std::atoi(value.c_str() + slash + 1);
}

void MetaDataImplFLAC::SetTrackNumber(int number) { SetTrack(number, TrackCount()); }
void MetaDataImplFLAC::SetTrackCount(int count) { SetTrack(TrackNumber(), count); }

void MetaDataImplFLAC::SetTrack(int number, int count)
{
    if (number == 0 && count == 0) {
        Set(kTrackName, std::string());
        return;
    }
    std::string value = std::to_string(number);
    if (count != 0)
        value += "/" + std::to_string(count);
    Set(kTrackName, value);
}

std::unique_ptr<MetaDataImplFLAC> MakeMetaDataImplFLAC(const TagFieldList& items, const MetaDataImplWAV& wavPart,
                                                       const std::vector<ApplicationBlock>& applicationBlocks)
{
    return std::make_unique<MetaDataImplFLAC>(items, wavPart, applicationBlocks);
}

} // namespace PN
