#pragma once
// Tags of FLAC and Ogg Vorbis files: the Vorbis comments (free NAME=value
// pairs, names compared ignoring ASCII case), with the common fields mapped
// onto fixed names and every other comment kept as it was. A FLAC file may
// also carry the chunks of the WAV file it was made from (application blocks
// "riff", kept here as WAV tags) and application blocks of other programs,
// kept byte for byte so that an export writes them back. Of several pictures
// one is the artwork; the others (a back cover, a booklet page) are kept
// byte for byte too, as PICTURE block bodies, and written back after it.
// A FLAC file's cue sheet and the room it left for tags (its padding) are
// kept for a FLAC file written back: the cue sheet only while the sound
// keeps its length and rate, as its offsets count frames.

#include "MetaData/MetaDataImpl.h"
#include "MetaData/MetaDataImplWAV.h"
#include "MetaData/TagFieldList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FLAC__StreamMetadata; // libFLAC's metadata block

namespace PN {

struct ApplicationBlock {
    uint32_t id = 0;  // the four identifier bytes, the first most significant
    std::string data; // the bytes after the identifier
    friend bool operator==(const ApplicationBlock&, const ApplicationBlock&) = default;
};

class MetaDataImplFLAC : public Clonable<MetaDataImplFLAC, MetaDataImpl> {
public:
    MetaDataImplFLAC() = default;
    MetaDataImplFLAC(const TagFieldList& items, const MetaDataImplWAV& wavPart,
                     const std::vector<ApplicationBlock>& applicationBlocks,
                     const std::vector<std::string>& otherPictures = {});
    MetaDataImplFLAC(const MetaDataImplFLAC& other) = default;
    ~MetaDataImplFLAC() override;

    // The texts read every comment of their names, in file order, joined by
    // "; " (a field may be repeated: two ARTIST comments are two artists).
    // Setting a text that differs from what it reads replaces every comment
    // of the name by one at the end.
    //   title TITLE, album ALBUM, artist ARTIST, genre GENRE;
    //   year: the first DATE as it is (a year or a whole date), else YEAR,
    //     which older exports wrote; set as DATE, and as YEAR too where the
    //     comments hold one;
    //   comments: COMMENT, then DESCRIPTION (which older exports wrote) where
    //     it says something else; set as COMMENT, and as DESCRIPTION where the
    //     comments hold one (then as COMMENT only when they hold that too).
    std::string Title() const override;
    void SetTitle(const std::string& text) override;
    std::string Album() const override;
    void SetAlbum(const std::string& text) override;
    std::string Artist() const override;
    void SetArtist(const std::string& text) override;
    std::string Year() const override;
    void SetYear(const std::string& text) override;
    std::string Genre() const override;
    void SetGenre(const std::string& text) override;
    std::string Comments() const override;
    void SetComments(const std::string& text) override;
    // The number is the leading integer of TRACKNUMBER; the count that of
    // TRACKTOTAL, else TOTALTRACKS, else what follows a '/' in TRACKNUMBER
    // (the form older exports wrote). Setting writes TRACKNUMBER with the
    // number alone and the count as TRACKTOTAL (and as TOTALTRACKS where the
    // comments hold one).
    int TrackNumber() const override;
    void SetTrackNumber(int number) override;
    int TrackCount() const override;
    void SetTrackCount(int count) override;

    // The comments in file order, chapter comments excluded.
    const TagFieldList& Items() const { return items_; }
    const MetaDataImplWAV& WAVPart() const { return wavPart_; }
    const std::vector<ApplicationBlock>& ApplicationBlocks() const { return applicationBlocks_; }
    // The pictures besides the artwork, in file order.
    const std::vector<std::string>& OtherPictures() const { return otherPictures_; }
    // The file's CUESHEET block, never changed once read, and the frame
    // rate its offsets count in; null when it had none.
    const std::shared_ptr<const FLAC__StreamMetadata>& CueSheet() const { return cueSheet_; }
    uint32_t CueSheetRate() const { return cueSheetRate_; }
    void SetCueSheet(std::shared_ptr<const FLAC__StreamMetadata> block, uint32_t rate)
    {
        cueSheet_ = std::move(block);
        cueSheetRate_ = rate;
    }
    // The bytes of all the file's PADDING blocks.
    uint32_t Padding() const { return padding_; }
    void SetPadding(uint32_t bytes) { padding_ = bytes; }

private:
    const std::string& Get(const char* name) const;
    bool Has(const char* name) const;
    std::string Joined(const char* name) const;
    void Set(const char* name, const std::string& value);
    void SetText(const char* name, const std::string& text);
    void SetTrack(int number, int count);

    TagFieldList items_;
    MetaDataImplWAV wavPart_;
    std::vector<ApplicationBlock> applicationBlocks_;
    std::vector<std::string> otherPictures_;
    std::shared_ptr<const FLAC__StreamMetadata> cueSheet_;
    uint32_t cueSheetRate_ = 0;
    uint32_t padding_ = 0;
};

std::unique_ptr<MetaDataImplFLAC> MakeMetaDataImplFLAC(const TagFieldList& items, const MetaDataImplWAV& wavPart,
                                                       const std::vector<ApplicationBlock>& applicationBlocks,
                                                       const std::vector<std::string>& otherPictures = {});

} // namespace PN
