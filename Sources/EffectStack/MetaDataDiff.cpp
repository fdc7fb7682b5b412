#include "EffectStack/MetaDataDiff.h"

#include "MetaData/ChunkDiffs.h"
#include "MetaData/MetaData.h"
#include "MetaData/MetaDataImplWAV.h"
#include "Utils/Serial.h"

namespace PN {
namespace {

struct TextField {
    const char* key;
    std::string (MetaData::*get)() const;
};
const TextField kTextFields[] = {
    {"title", &MetaData::Title},   {"album", &MetaData::Album}, {"artist", &MetaData::Artist},
    {"year", &MetaData::Year},     {"genre", &MetaData::Genre}, {"comments", &MetaData::Comments},
};

} // namespace

void SerializeMetaDataDiff(const MetaData& own, Serial::MyValue out, const MetaData& reference)
{
    for (const TextField& field : kTextFields) {
        const std::string text = (own.*field.get)();
        if (text != (reference.*field.get)())
            out.Member(field.key).Set(text);
    }
    if (own.TrackNumber() != reference.TrackNumber())
        out.Member("track").Set(own.TrackNumber());
    if (own.TrackCount() != reference.TrackCount())
        out.Member("track-count").Set(own.TrackCount());
    const Image artwork = own.Artwork();
    if (artwork.Differs(reference.Artwork()))
        out.Member("artwork").Set(artwork.CacheFile());
    own.Impl().SerializeExtra(out, reference.Impl());
    SerializeBextDiff(own.Bext(), out, reference.Bext());
    SerializeSNDMDiff(own.SNDMRecords(), out, reference.SNDMRecords());
    // The bext difference holds its text fields only; without this a time
    // reference changed on the node would be lost when the document is saved.
    if (own.TimeReference() != reference.TimeReference())
        out.Member("time-reference").Set(static_cast<long long>(own.TimeReference()));
}

void ApplyMetaDataDiff(Serial::MyConstValue diff, const MetaData& reference, MetaData& out)
{
    MetaData result = reference;
    result.UpdateFromValue(diff);
    BextChunk bext = result.Bext();
    if (DeserializeBextDiff(bext, diff))
        result.SetBext(bext);
    SNDMRecords records = result.SNDMRecords();
    if (DeserializeSNDMDiff(records, diff))
        result.SetSNDMRecords(records);
    if (diff.HasMember("wav")) {
        // Only the WAV tag class keeps the calibration record.
        if (!dynamic_cast<const MetaDataImplWAV*>(&result.Impl()))
            result = ConvertMetaData<MetaDataImplWAV>(result);
        result.MutableImpl().DeserializeExtra(diff);
    }
    // Last, so that it wins over a time reference the steps above carried in.
    long long timeReference = 0;
    if (diff.GetOptional("time-reference", timeReference) && timeReference != result.TimeReference())
        result.SetTimeReference(timeReference);
    out = std::move(result);
}

} // namespace PN
