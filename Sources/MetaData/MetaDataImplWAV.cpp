/*
 * Keeps the tags of a RIFF-type file in two places at once, the ID3 base class and a map of INFO
 * items, and turns them into chunks for writing. Getters ask the ID3 side first and fall back to
 * the map, while setters update ID3 and then the map. The map holds item bytes as read, and they
 * are decoded only when a getter asks for them. For writing, a completed copy of the map is made,
 * so asking for the chunks leaves the stored items as they were. The free functions at the end
 * parse and build the body of the INFO list.
 */
#include "MetaData/MetaDataImplWAV.h"
#include "Utils/StdoutArchive.h"

#include "Utils/Serial.h"
#include "Utils/TextEncoding.h"

#include <iostream>

namespace PN {
namespace {

const FourCC kINAM("INAM"), kIART("IART"), kIGNR("IGNR"), kICMT("ICMT"), kRegion("regn");
// kITRK is the track item looked at first and the one the track setters write; kIPRT is the
// fallback for reading, and those setters erase it.
const FourCC kIPRD("IPRD"), kICRD("ICRD"), kITRK("ITRK"), kIPRT("IPRT");

// The caller must make sure that four bytes exist at `at`. Each char goes through uint8_t first,
// since a signed char of 0x80 or more would otherwise spread its sign over the higher bytes.
uint32_t ReadLE32(const std::string& body, size_t at)
{
    return uint32_t(uint8_t(body[at])) | uint32_t(uint8_t(body[at + 1])) << 8 |
           uint32_t(uint8_t(body[at + 2])) << 16 | uint32_t(uint8_t(body[at + 3])) << 24;
}

void AppendLE32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += char(value >> (8 * i) & 0xFF);
}

// The highest byte goes first, so the key's characters appear in reading order although the sizes
// in the same list are little-endian.
void AppendFourCC(std::string& out, FourCC key)
{
    for (int i = 3; i >= 0; --i)
        out += char(key.Value() >> (8 * i) & 0xFF);
}

} // namespace

MetaDataImplWAV::~MetaDataImplWAV() = default;

std::string MetaDataImplWAV::InfoText(FourCC key) const
{
    // find() rather than operator[], so that asking for a missing item does not add an empty one.
    auto it = infoItems_.find(key);
    if (it == infoItems_.end())
        return std::string();
    return DecodeUnknown8BitText(it->second);
}

std::string MetaDataImplWAV::Title() const
{
    std::string text = MetaDataImplID3::Title();
    return text.empty() ? InfoText(kINAM) : text;
}

void MetaDataImplWAV::SetTitle(const std::string& text)
{
    MetaDataImplID3::SetTitle(text);
    // The map has to follow the ID3 text: if a title were cleared in ID3 alone, Title() would fall
    // back to the old item and show it again. The other text setters write both for the same
    // reason.
    infoItems_[kINAM] = text;
}

std::string MetaDataImplWAV::Artist() const
{
    std::string text = MetaDataImplID3::Artist();
    return text.empty() ? InfoText(kIART) : text;
}

void MetaDataImplWAV::SetArtist(const std::string& text)
{
    MetaDataImplID3::SetArtist(text);
    infoItems_[kIART] = text;
}

std::string MetaDataImplWAV::Genre() const
{
    std::string text = MetaDataImplID3::Genre();
    return text.empty() ? InfoText(kIGNR) : text;
}

void MetaDataImplWAV::SetGenre(const std::string& text)
{
    MetaDataImplID3::SetGenre(text);
    infoItems_[kIGNR] = text;
}

std::string MetaDataImplWAV::Comments() const
{
    std::string text = MetaDataImplID3::Comments();
    return text.empty() ? InfoText(kICMT) : text;
}

void MetaDataImplWAV::SetComments(const std::string& text)
{
    MetaDataImplID3::SetComments(text);
    infoItems_[kICMT] = text;
}

std::string MetaDataImplWAV::Album() const
{
    std::string text = MetaDataImplID3::Album();
    return text.empty() ? InfoText(kIPRD) : text;
}

void MetaDataImplWAV::SetAlbum(const std::string& text)
{
    MetaDataImplID3::SetAlbum(text);
    infoItems_[kIPRD] = text;
}

std::string MetaDataImplWAV::Year() const
{
    std::string text = MetaDataImplID3::Year();
    return text.empty() ? InfoText(kICRD) : text;
}

void MetaDataImplWAV::SetYear(const std::string& text)
{
    MetaDataImplID3::SetYear(text);
    infoItems_[kICRD] = text;
}

// Gives one side of a text such as "4/12": 4 when `count` is false, 12 when it is true. Without a
// slash the whole text is the number and the count is 0.
int MetaDataImplWAV::TrackItemPart(bool count) const
{
    std::string text = InfoText(kITRK);
    if (text.empty())
        text = InfoText(kIPRT);
    const size_t slash = text.find('/');
    if (count && slash == std::string::npos)
        return 0;
    const std::string part = count ? text.substr(slash + 1) : text.substr(0, slash);
    int value = 0;
    for (char c : part) {
        // Spaces are skipped until the value is no longer zero, so " 4" reads as 4; after that a
        // space ends the number like any other non-digit.
        if (c == ' ' && value == 0)
            continue;
        // The limit is tested before a digit is added, so at most six significant digits are taken
        // and the int cannot overflow: "1234567" gives 123456.
        if (c < '0' || c > '9' || value > 99999)
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

int MetaDataImplWAV::TrackNumber() const
{
    const int number = MetaDataImplID3::TrackNumber();
    return number != 0 ? number : TrackItemPart(false);
}

int MetaDataImplWAV::TrackCount() const
{
    const int count = MetaDataImplID3::TrackCount();
    // When ID3 has a track number, its count is used even if it is 0, so that a number from ID3 is
    // not paired with a count from the INFO item.
    return count != 0 || MetaDataImplID3::TrackNumber() != 0 ? count : TrackItemPart(true);
}

// Rebuilds the track item from the ID3 values, so the ID3 setter must have run before. Number 4
// with count 12 gives "4/12", number 4 alone gives "4", and without a number the item is empty
// even if a count is set.
void MetaDataImplWAV::WriteTrackItem()
{
    const int number = MetaDataImplID3::TrackNumber();
    const int count = MetaDataImplID3::TrackCount();
    std::string text;
    if (number > 0)
        text = std::to_string(number) + (count > 0 ? "/" + std::to_string(count) : std::string());
    infoItems_[kITRK] = text;
    // A kIPRT item left here would be picked up by TrackItemPart once kITRK is empty, and a
    // cleared track number would come back.
    infoItems_.erase(kIPRT);
}

// The ID3 setters complete the pair through the getters above, so a count
// read from the track item goes along when only the number is set.
void MetaDataImplWAV::SetTrackNumber(int number)
{
    MetaDataImplID3::SetTrackNumber(number);
    WriteTrackItem();
}

void MetaDataImplWAV::SetTrackCount(int count)
{
    MetaDataImplID3::SetTrackCount(count);
    WriteTrackItem();
}

void MetaDataImplWAV::PlaceNewRegion(const std::string& body)
{
    SetRecord(kRegion, body);
}

void MetaDataImplWAV::SerializeExtra(Serial::MyValue out, const MetaDataImpl& base) const
{
    const FourCC calibration("CAL1");
    // For a base of another type the cast gives null, no base text is found, and the calibration
    // record is written whenever there is one.
    const auto* baseWAV = dynamic_cast<const MetaDataImplWAV*>(&base);
    const std::string* baseText = baseWAV ? baseWAV->FindRecord(calibration) : nullptr;
    for (const TextRecord& r : records_) {
        if (r.key == calibration && !(baseText && *baseText == r.text))
            out.Member("wav").Member("CAL1").Set(r.text);
    }
}

bool MetaDataImplWAV::DeserializeExtra(Serial::MyConstValue value)
{
    if (!value.HasMember("wav"))
        return false;
    std::string text;
    if (value.Member("wav").GetOptional("CAL1", text))
        SetRecord(FourCC("CAL1"), text);
    // The result tells that a "wav" member was there, even if it held no "CAL1".
    return true;
}

InfoItems MetaDataImplWAV::InfoItemsToWrite() const
{
    // Tags that only the ID3 chunk holds (a file tagged by another program,
    // or before the INFO list had them) go into the list as well.
    InfoItems items = infoItems_;
    // An item that already has text wins over the tag. Looking a key up here also creates it, so
    // the result may hold empty items, which MakeInfoList leaves out.
    const auto fill = [&items](FourCC key, const std::string& text) {
        std::string& item = items[key];
        if (item.empty())
            item = text;
    };
    fill(kINAM, Title());
    fill(kIART, Artist());
    fill(kIGNR, Genre());
    fill(kICMT, Comments());
    fill(kIPRD, Album());
    fill(kICRD, Year());
    // An existing kIPRT text already gives the track, so no second track item is added beside it.
    if (items[kIPRT].empty() && TrackNumber() > 0)
        fill(kITRK, std::to_string(TrackNumber()) + (TrackCount() > 0 ? "/" + std::to_string(TrackCount()) : ""));
    return items;
}

int MetaDataImplWAV::InfoItemCount() const
{
    // Having items in the map is not enough, as InfoItemsToWrite leaves empty ones there; the list
    // counts as a chunk only when some text is not empty.
    bool anyInfo = false;
    for (const auto& [key, text] : InfoItemsToWrite())
        anyInfo = anyInfo || !text.empty();
    return int(records_.size()) + (anyInfo ? 1 : 0);
}

FourCC MetaDataImplWAV::InfoItemKey(int i) const
{
    // The records take the indexes from 0, and the one after the last record stands for the list.
    // InfoItemText splits the range the same way, so the two must change together.
    return size_t(i) < records_.size() && i >= 0 ? records_[size_t(i)].key : FourCC("LIST");
}

std::string MetaDataImplWAV::InfoItemText(int i) const
{
    return size_t(i) < records_.size() && i >= 0 ? records_[size_t(i)].text : MakeInfoList(InfoItemsToWrite());
}

void MetaDataImplWAV::ReadInfoList(InfoItems& items, const std::string& body) { PN::ReadInfoList(items, body); }

void ReadInfoList(InfoItems& items, const std::string& body)
{
    // Four bytes of list type and one eight-byte item header are the least that can hold an item.
    // The check also keeps `body.size() - 8` below from wrapping around.
    if (body.size() < 12)
        return;
    size_t pos = 4;
    while (pos <= body.size() - 8) {
        FourCC key = FourCC::FromBigEndianBytes(body.data() + pos);
        uint32_t size = ReadLE32(body, pos + 4);
        size_t textStart = pos + 8;
        // Compared with the bytes that remain rather than by adding to the position, so a huge
        // size cannot overflow. Items read before this one stay in the map.
        if (size > body.size() - textStart) {
            PN::ArchivedOutput() << "Info field contains a chunk with an invalid length. TAG: " << key.ToString() << "\n"
                      << "length: " << size << std::endl;
            return;
        }
        // The size counts the terminating NUL; an item of size 0 has no room
        // for it and reads as an empty text.
        items[key] = body.substr(textStart, size == 0 ? 0 : size - 1);
        // Items start on even offsets: text at 12 with size 3 takes one pad byte, so the next item
        // is at 16. The pad is not part of the size.
        size_t next = textStart + size + (size & 1);
        // An odd-sized last item may lack its pad byte; its text is already stored, so the reading
        // just ends.
        if (next > body.size())
            break;
        pos = next;
    }
}

std::string MakeInfoList(const InfoItems& items)
{
    std::string out = "INFO";
    for (const auto& [key, text] : items) {
        if (text.empty())
            continue;
        AppendFourCC(out, key);
        // The size counts the terminating NUL but not the pad: "Abc" has size 4 and no pad, "Ab"
        // has size 3 and one pad byte after its NUL.
        const uint32_t size = uint32_t(text.size() + 1);
        AppendLE32(out, size);
        out += text;
        out += '\0';
        if (size & 1)
            out += '\0';
    }
    return out;
}

} // namespace PN
