#pragma once
// Tags of WavPack files: the APE tag items, kept in file order with every key
// the file had. The common text fields and the track number map onto items
// with fixed keys; every other item is carried along unchanged, so that a file
// read and exported again keeps its whole tag. Artwork and the time reference
// stay in the base members (the WavPack format reads and writes the artwork
// as its binary cover item).

#include "MetaData/MetaData.h"
#include "MetaData/MetaDataImpl.h"
#include "MetaData/TagFieldList.h"

#include <memory>

namespace PN {

class MetaDataImplAPE : public Clonable<MetaDataImplAPE, MetaDataImpl> {
public:
    MetaDataImplAPE() = default;
    explicit MetaDataImplAPE(const TagFieldList& items) : items_(items) {}
    MetaDataImplAPE(const MetaDataImplAPE& other) = default;
    ~MetaDataImplAPE() override;

    // An item may hold several values (NUL-separated in the file, repeated
    // entries here): a text reads them all, joined by "; ", and setting a
    // text that differs from what it reads replaces them by one.
    std::string Title() const override { return Joined("title"); }
    void SetTitle(const std::string& text) override { SetItem("title", text); }
    std::string Album() const override { return Joined("album"); }
    void SetAlbum(const std::string& text) override { SetItem("album", text); }
    std::string Artist() const override { return Joined("artist"); }
    void SetArtist(const std::string& text) override { SetItem("artist", text); }
    std::string Year() const override { return Joined("year"); }
    void SetYear(const std::string& text) override { SetItem("year", text); }
    std::string Genre() const override { return Joined("genre"); }
    void SetGenre(const std::string& text) override { SetItem("genre", text); }
    std::string Comments() const override { return Joined("comment"); }
    void SetComments(const std::string& text) override { SetItem("comment", text); }
    // "track" holds "n" or "n/count".
    int TrackNumber() const override;
    void SetTrackNumber(int number) override;
    int TrackCount() const override;
    void SetTrackCount(int count) override;

    const TagFieldList& Items() const { return items_; }
    // The binary items (pictures among them: a file name, a NUL, the bytes),
    // carried along so that an export keeps what it does not write itself.
    const TagFieldList& BinaryItems() const { return binaryItems_; }
    void SetBinaryItems(TagFieldList items) { binaryItems_ = std::move(items); }

private:
    // APE keys are case-insensitive: a field set under our spelling replaces
    // the file's item in any letter case, or reading it back would still find
    // the old one first.
    void SetItem(const char* key, const std::string& value);
    std::string Joined(const char* key) const;
    void SetTrack(int number, int count);

    TagFieldList items_;
    TagFieldList binaryItems_;
};

std::unique_ptr<MetaDataImplAPE> MakeMetaDataImplAPE(const TagFieldList& items);

// The items to write into a WavPack file: the tag object's own items when the
// tags were read from one, else the common fields of `metadata` in the order
// title, album, artist, year, genre, comment, track (empty ones left out),
// then the tags beyond them under the keys APE readers know.
TagFieldList APEItemsForExport(const MetaData& metadata);

} // namespace PN
