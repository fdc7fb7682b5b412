#pragma once
// Tags of WAV, RF64 and related RIFF files: the ID3 tags of an ID3 chunk, the
// items of the LIST INFO chunk (which other readers take the tags from), and every chunk the WAV reader does not
// interpret, held byte for byte as records (among them 'regn', which carries
// the time reference little-endian, and the calibration record 'CAL1').

#include "MetaData/MetaDataImplRecords.h"
#include "Utils/FourCC.h"

#include <map>
#include <string>
#include <vector>

namespace PN {

using InfoItems = std::map<FourCC, std::string>;

class MetaDataImplWAV : public Clonable<MetaDataImplWAV, MetaDataImplRecords> {
public:
    MetaDataImplWAV() = default;
    MetaDataImplWAV(const MetaDataImplWAV& other) = default;
    ~MetaDataImplWAV() override;

    // Title, artist, genre and comments: the ID3 text when not empty, else the
    // INFO item ('INAM', 'IART', 'IGNR', 'ICMT') converted to UTF-8. Setting
    // writes both.
    std::string Title() const override;
    void SetTitle(const std::string& text) override;
    std::string Artist() const override;
    void SetArtist(const std::string& text) override;
    std::string Genre() const override;
    void SetGenre(const std::string& text) override;
    std::string Comments() const override;
    void SetComments(const std::string& text) override;
    // Album ('IPRD'), year or date ('ICRD') and track ('ITRK' as "4" or
    // "4/12"; 'IPRT' read as well) the same way.
    std::string Album() const override;
    void SetAlbum(const std::string& text) override;
    std::string Year() const override;
    void SetYear(const std::string& text) override;
    int TrackNumber() const override;
    void SetTrackNumber(int number) override;
    int TrackCount() const override;
    void SetTrackCount(int count) override;
    // Saved differences hold the calibration record: "wav" / "CAL1" when its
    // text differs from the base's first 'CAL1' record.
    void SerializeExtra(Serial::MyValue out, const MetaDataImpl& base) const override;
    bool DeserializeExtra(Serial::MyConstValue value) override;

    void SetInfoItems(const InfoItems& items) { infoItems_ = items; }
    const InfoItems& GetInfoItems() const { return infoItems_; }
    // An INFO item as UTF-8 (valid UTF-8 as it is; else Mac Roman when it holds
    // a byte in 0x80..0x9F; else Latin-1); empty when missing.
    std::string InfoText(FourCC key) const;

    // The chunks to write, in order: the records, then "LIST" when some INFO
    // item is not empty (the items completed with the tags only the ID3
    // chunk holds).
    int InfoItemCount() const;
    FourCC InfoItemKey(int i) const;
    std::string InfoItemText(int i) const;

    // Adds the items of a LIST INFO body ("INFO" included) to `items`.
    static void ReadInfoList(InfoItems& items, const std::string& body);

    // The INFO items to write: those read or set, completed with the tags
    // only the ID3 chunk holds.
    InfoItems InfoItemsToWrite() const;

private:
    void WriteTrackItem();
    // The number before and after the slash of the track item; 0 for none.
    int TrackItemPart(bool count) const;

    // A new region record takes the place of the first 'regn' record, valid or not.
    bool RegionIsBigEndian() const override { return false; }
    void PlaceNewRegion(const std::string& body) override;

    InfoItems infoItems_;
};

// Adds the items of a LIST INFO body to `items`; a later item replaces an
// earlier one. An item that runs past the body ends the reading (a line on
// standard output); an item of size 0 reads as an empty text.
void ReadInfoList(InfoItems& items, const std::string& body);
// A LIST INFO body: "INFO", then every non-empty item in key order.
std::string MakeInfoList(const InfoItems& items);

} // namespace PN
