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
    for (const TextRecord& r : records_) {
        if (r.key == kRegion) {
            if (int64_t value = ReadRegionTimeReference(r.text))
                return value;
        }
    }
    return timeReference_;
}

void MetaDataImplAIFF::SetTimeReference(int64_t value)
{
    timeReference_ = value;
    for (TextRecord& r : records_) {
        if (r.key == kRegion && WriteRegionTimeReference(r.text, value))
            return;
    }
    if (value != 0)
        records_.push_back({kRegion, MakeRegionRecord(true, value)});
}

} // namespace PN
