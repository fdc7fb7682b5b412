#pragma once
// Tags of AIFF and AIFF-C files: the ID3 tags of the "ID3 " chunk and every
// chunk the AIFF reader does not interpret, held byte for byte as records
// (among them 'regn', which carries the time reference big-endian). The text
// chunks other programs write, NAME, AUTH and ANNO, give the title, artist
// and comments where the ID3 tags have none, and follow a change of them.

#include "MetaData/MetaDataImplRecords.h"

#include <string>
#include <vector>

namespace PN {

class MetaDataImplAIFF : public Clonable<MetaDataImplAIFF, MetaDataImplRecords> {
public:
    MetaDataImplAIFF() = default;
    MetaDataImplAIFF(const MetaDataImplID3& id3, const std::vector<TextRecord>& records);
    MetaDataImplAIFF(const MetaDataImplAIFF& other) = default;
    ~MetaDataImplAIFF() override;

    std::string Title() const override;
    void SetTitle(const std::string& text) override;
    std::string Artist() const override;
    void SetArtist(const std::string& text) override;
    std::string Comments() const override;
    void SetComments(const std::string& text) override;

private:
    // A new region record is appended: an invalid one stays as it was read.
    bool RegionIsBigEndian() const override { return true; }
    void PlaceNewRegion(const std::string& body) override { AddRecord(FourCC("regn"), body); }
    std::string ChunkText(FourCC key) const;
    void SetChunkText(FourCC key, const std::string& text);
};

} // namespace PN
