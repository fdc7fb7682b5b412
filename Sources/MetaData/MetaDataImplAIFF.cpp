#include "MetaData/MetaDataImplAIFF.h"

namespace PN {

MetaDataImplAIFF::MetaDataImplAIFF(const MetaDataImplID3& id3, const std::vector<TextRecord>& records)
    : Clonable<MetaDataImplAIFF, MetaDataImplRecords>(CopyID3Part(), id3, records)
{
}

MetaDataImplAIFF::~MetaDataImplAIFF() = default;

} // namespace PN
