/*
 * Keeps the time reference in both the records and the base member, and finds records by linear
 * scan, so the first of duplicate keys wins.
 */
#include "MetaData/MetaDataImplRecords.h"

namespace PN {

MetaDataImplRecords::~MetaDataImplRecords() = default;

int64_t MetaDataImplRecords::TimeReference() const
{
    const int64_t value = RegionRecordsTimeReference(records_);
    return value != 0 ? value : timeReference_;
}

void MetaDataImplRecords::SetTimeReference(int64_t value)
{
    // Needed even when a record takes the value: the getter falls back here on 0, so an old value
    // would resurface after setting 0.
    timeReference_ = value;
    // A value of 0 never creates a region record.
    if (!WriteRegionRecordsTimeReference(records_, value) && value != 0)
        PlaceNewRegion(MakeRegionRecord(RegionIsBigEndian(), value));
}

// The result points into records_, so appending a record can invalidate it.
const std::string* MetaDataImplRecords::FindRecord(FourCC key) const
{
    for (const TextRecord& r : records_) {
        if (r.key == key)
            return &r.text;
    }
    return nullptr;
}

void MetaDataImplRecords::SetRecord(FourCC key, const std::string& text)
{
    for (TextRecord& r : records_) {
        if (r.key == key) {
            r.text = text;
            return;
        }
    }
    records_.push_back({key, text});
}

} // namespace PN
