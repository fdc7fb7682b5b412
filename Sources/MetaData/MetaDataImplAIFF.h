#pragma once
// Tags of AIFF and AIFF-C files: the ID3 tags of the "ID3 " chunk and every
// chunk the AIFF reader does not interpret, held byte for byte as records
// (among them 'regn', which carries the time reference big-endian).

#include "MetaData/MetaDataImplID3.h"
#include "MetaData/SNDMRecords.h"

#include <string>
#include <vector>

namespace PN {

class MetaDataImplAIFF : public Clonable<MetaDataImplAIFF, MetaDataImplID3> {
public:
    MetaDataImplAIFF() = default;
    MetaDataImplAIFF(const MetaDataImplID3& id3, const std::vector<TextRecord>& records);
    MetaDataImplAIFF(const MetaDataImplAIFF& other) = default;
    ~MetaDataImplAIFF() override;

    // The first valid region record, else the base value. Setting a non-zero
    // value writes the first valid 'regn' record or appends a new one.
    int64_t TimeReference() const override;
    void SetTimeReference(int64_t value) override;

    void AddRecord(FourCC key, const std::string& text) { records_.push_back({key, text}); }
    int RecordCount() const { return int(records_.size()); }
    FourCC RecordKey(int i) const { return records_[size_t(i)].key; }
    const std::string& RecordText(int i) const { return records_[size_t(i)].text; }
    const std::vector<TextRecord>& Records() const { return records_; }

private:
    std::vector<TextRecord> records_;
};

} // namespace PN
