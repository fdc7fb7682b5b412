#include "MetaData/MetaDataImplAPE.h"

#include "MetaData/VorbisComments.h"
#include "Utils/Logging.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace PN {
namespace {

bool KeyEquals(const std::string& key, const char* wanted)
{
    return key.size() == std::strlen(wanted) &&
           std::equal(key.begin(), key.end(), wanted, [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
}

// What the library and other readers take for an item key: 2 to 255
// printable ASCII characters, and none of the words that start other tags.
bool UsableAPEKey(const std::string& key)
{
    if (key.size() < 2 || key.size() > 255)
        return false;
    for (char c : key)
        if (c < 0x20 || c > 0x7E)
            return false;
    for (const char* reserved : {"ID3", "TAG", "OggS", "MP+"})
        if (KeyEquals(key, reserved))
            return false;
    return true;
}

// Tags beyond the common fields, from another form, under the keys other
// programs read in APE tags: the words of the common comment names, the disc
// as "number/total", any other name as it is.
void AddExtraItems(TagFieldList& items, const MetaData& metadata)
{
    static const std::pair<const char*, const char*> kKeys[] = {
        {"COMPOSER", "Composer"}, {"ALBUMARTIST", "Album Artist"}, {"ALBUM ARTIST", "Album Artist"},
        {"LYRICS", "Lyrics"},     {"BPM", "BPM"},                  {"COMPILATION", "Compilation"},
    };
    std::string disc, discs;
    for (const auto& [name, value] : ExtraComments(metadata)) {
        if (KeyEquals(name, "DISCNUMBER")) {
            disc = value;
            continue;
        }
        if (KeyEquals(name, "DISCTOTAL") || KeyEquals(name, "TOTALDISCS")) {
            discs = value;
            continue;
        }
        // The track is a common field, whose item is written already.
        if (KeyEquals(name, "TRACK"))
            continue;
        std::string key = name;
        for (const auto& [comment, word] : kKeys)
            if (KeyEquals(name, comment))
                key = word;
        if (!UsableAPEKey(key)) {
            PN_LOG_WARN << "A tag named \"" << name << "\" cannot be an APE item; left out";
            continue;
        }
        items.emplace_back(key, value);
    }
    const bool hasDisc =
        std::any_of(items.begin(), items.end(), [](const auto& item) { return KeyEquals(item.first, "Disc"); });
    if (!disc.empty() && !hasDisc)
        items.emplace_back("Disc", discs.empty() ? disc : disc + "/" + discs);
}

} // namespace

MetaDataImplAPE::~MetaDataImplAPE() = default;

// The values of the first item of the key: the entries spelt as it is (a
// file's item read as several values). Another spelling is another item,
// which a file should not have.
std::string MetaDataImplAPE::Joined(const char* key) const
{
    std::string joined;
    const std::string* spelling = nullptr;
    for (const auto& [name, value] : items_)
        if (spelling ? name == *spelling : KeyEquals(name, key)) {
            spelling = &name;
            joined += (joined.empty() ? "" : "; ") + value;
        }
    return joined;
}

void MetaDataImplAPE::SetItem(const char* key, const std::string& value)
{
    if (value == Joined(key))
        return;
    std::erase_if(items_, [&](const auto& item) { return KeyEquals(item.first, key); });
    if (!value.empty())
        AddTagField(items_, key, value);
}

int MetaDataImplAPE::TrackNumber() const
{
    return std::atoi(GetTagField(items_, "track").c_str());
}

int MetaDataImplAPE::TrackCount() const
{
    const std::string& value = GetTagField(items_, "track");
    const size_t slash = value.find('/');
    return slash == std::string::npos ? 0 : std::atoi(value.c_str() + slash + 1);
}

void MetaDataImplAPE::SetTrackNumber(int number)
{
    SetTrack(number, TrackCount());
}

void MetaDataImplAPE::SetTrackCount(int count)
{
    SetTrack(TrackNumber(), count);
}

void MetaDataImplAPE::SetTrack(int number, int count)
{
    if (number == 0 && count == 0) {
        SetItem("track", std::string());
        return;
    }
    std::string value = std::to_string(number);
    if (count != 0)
        value += "/" + std::to_string(count);
    SetItem("track", value);
}

std::unique_ptr<MetaDataImplAPE> MakeMetaDataImplAPE(const TagFieldList& items)
{
    return std::make_unique<MetaDataImplAPE>(items);
}

TagFieldList APEItemsForExport(const MetaData& metadata)
{
    if (auto ape = dynamic_cast<const MetaDataImplAPE*>(&metadata.Impl()))
        return ape->Items();
    MetaData converted = ConvertMetaData<MetaDataImplAPE>(metadata);
    TagFieldList items = static_cast<const MetaDataImplAPE&>(converted.Impl()).Items();
    AddExtraItems(items, metadata);
    return items;
}

} // namespace PN
