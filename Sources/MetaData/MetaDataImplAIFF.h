#pragma once
// Tags of AIFF and AIFF-C files: the ID3 tags of the "ID3 " chunk and every
// chunk the AIFF reader does not interpret, held byte for byte as records
// (among them 'regn', which carries the time reference big-endian).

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

private:
    // A new region record is appended: an invalid one stays as it was read.
    bool RegionIsBigEndian() const override { return true; }
    void PlaceNewRegion(const std::string& body) override { AddRecord(FourCC("regn"), body); }
};

} // namespace PN
