#pragma once
// Tags of the chunked forms (WAV and AIFF): the ID3 tags, and every chunk the
// reader does not interpret held byte for byte as records. The time reference
// lives in the first valid region record ('regn'), in the form's byte order;
// the forms differ only in that order and in where a new region record goes.

#include "MetaData/MetaDataImplID3.h"
#include "MetaData/SNDMRecords.h"
#include "Utils/FDHandle.h"
#include "Utils/FourCC.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PN {

// A chunk the reader does not interpret, left in its file and copied from
// there when a file is written: what a file's unknown chunks say costs no
// memory. The descriptor is the read file's own (a replaced file stays
// readable through it).
struct ChunkReference {
    FourCC key;
    std::shared_ptr<const FDHandle> file;
    int64_t offset = 0; // of the body
    uint64_t size = 0;
};

// Chunks larger than this are kept by reference rather than read.
constexpr uint64_t kChunkReferenceThreshold = 64 * 1024;

class MetaDataImplRecords : public MetaDataImplID3 {
public:
    ~MetaDataImplRecords() override;

    // The first valid region record, else the base value. Setting a non-zero
    // value writes the first valid region record, or places a new one.
    int64_t TimeReference() const override;
    void SetTimeReference(int64_t value) override;

    void AddRecord(FourCC key, const std::string& text) { records_.push_back({key, text}); }
    int RecordCount() const { return int(records_.size()); }
    FourCC RecordKey(int i) const { return records_[size_t(i)].key; }
    const std::string& RecordText(int i) const { return records_[size_t(i)].text; }
    const std::vector<TextRecord>& Records() const { return records_; }
    // The text of the first record with the key, or null.
    const std::string* FindRecord(FourCC key) const;
    // Replaces the text of the first record with the key, or appends one.
    void SetRecord(FourCC key, const std::string& text);

    // The chunks kept in their files, written after the records.
    void AddReference(const ChunkReference& reference) { references_.push_back(reference); }
    const std::vector<ChunkReference>& References() const { return references_; }

protected:
    MetaDataImplRecords() = default;
    MetaDataImplRecords(const MetaDataImplRecords& other) = default;
    MetaDataImplRecords(CopyID3Part, const MetaDataImplID3& id3, const std::vector<TextRecord>& records)
        : MetaDataImplID3(CopyID3Part(), id3), records_(records)
    {
    }

    std::vector<TextRecord> records_;
    std::vector<ChunkReference> references_;

private:
    virtual bool RegionIsBigEndian() const = 0;
    // Where a region record goes when none of the records is a valid one.
    virtual void PlaceNewRegion(const std::string& body) = 0;
};

} // namespace PN
