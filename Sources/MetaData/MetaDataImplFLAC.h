#pragma once
// Tags of FLAC and Ogg Vorbis files: the Vorbis comments (free NAME=value
// pairs, names compared ignoring ASCII case), with the common fields mapped
// onto fixed names and every other comment kept as it was. A FLAC file may
// also carry the chunks of the WAV file it was made from (application blocks
// "riff", kept here as WAV tags) and application blocks of other programs,
// kept byte for byte so that an export writes them back.

#include "MetaData/MetaDataImpl.h"
#include "MetaData/MetaDataImplWAV.h"
#include "MetaData/TagFieldList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
                     const std::vector<ApplicationBlock>& applicationBlocks);
    MetaDataImplFLAC(const MetaDataImplFLAC& other) = default;
    ~MetaDataImplFLAC() override;

    // TITLE, ALBUM, ARTIST, YEAR, GENRE, DESCRIPTION: the first comment of
    // that name; setting replaces every comment of the name by one at the end.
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
    // TRACKNUMBER, "n" or "n/count".
    int TrackNumber() const override;
    void SetTrackNumber(int number) override;
    int TrackCount() const override;
    void SetTrackCount(int count) override;

    // The comments in file order, chapter comments excluded.
    const TagFieldList& Items() const { return items_; }
    const MetaDataImplWAV& WAVPart() const { return wavPart_; }
    const std::vector<ApplicationBlock>& ApplicationBlocks() const { return applicationBlocks_; }

private:
    const std::string& Get(const char* name) const;
    void Set(const char* name, const std::string& value);
    void SetTrack(int number, int count);

    TagFieldList items_;
    MetaDataImplWAV wavPart_;
    std::vector<ApplicationBlock> applicationBlocks_;
};

std::unique_ptr<MetaDataImplFLAC> MakeMetaDataImplFLAC(const TagFieldList& items, const MetaDataImplWAV& wavPart,
                                                       const std::vector<ApplicationBlock>& applicationBlocks);

} // namespace PN
