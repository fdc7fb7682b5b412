#include "MetaData/MetaDataImplAIFF.h"

namespace PN {
namespace {
const FourCC kRegion("regn");
}

MetaDataImplAIFF::MetaDataImplAIFF(const MetaDataImplID3& id3, const std::vector<TextRecord>& records)
    : Clonable<MetaDataImplAIFF, MetaDataImplID3>(CopyID3Part(), id3), records_(records)
{
}

MetaDataImplAIFF::~MetaDataImplAIFF() = default;

int64_t MetaDataImplAIFF::TimeReference() const
{
    int64_t value = RegionRecordsTimeReference(records_);
    return value != 0 ? value : timeReference_;
}

void MetaDataImplAIFF::SetTimeReference(int64_t value)
{
    timeReference_ = value;
    // A value of 0 never creates a region record.
    if (!WriteRegionRecordsTimeReference(records_, value) && value != 0)
        records_.push_back({kRegion, MakeRegionRecord(true, value)});
}

} // namespace PN
