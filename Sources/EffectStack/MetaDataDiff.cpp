#include "EffectStack/MetaDataDiff.h"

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

constexpr FourCC kCalibration("CAL1");

const std::string* CalibrationOf(const MetaDataImpl& impl)
{
    const auto* wav = dynamic_cast<const MetaDataImplWAV*>(&impl);
    return wav ? wav->FindRecord(kCalibration) : nullptr;
}

// Only the WAV tag class has data of its own: its calibration records.
void SerializeExtra(const MetaDataImpl& own, Serial::MyValue out, const MetaDataImpl& reference)
{
    const auto* wav = dynamic_cast<const MetaDataImplWAV*>(&own);
    if (!wav)
        return;
    const std::string* base = CalibrationOf(reference);
    for (const TextRecord& record : wav->Records()) {
        if (record.key == kCalibration && !(base && *base == record.text))
            out.Member("wav").Member("CAL1").Set(record.text);
    }
}

void SerializeBextDiff(const BextChunk& own, Serial::MyValue out, const BextChunk& reference)
{
    for (const BextChunk::FieldInfo& field : BextChunk::kFields) {
        const std::string text = own.Field(field.offset, field.width);
        if (text != reference.Field(field.offset, field.width))
            out.Member("bwf").Member(field.name).Set(text);
    }
}

bool ApplyBextDiff(Serial::MyConstValue diff, BextChunk& chunk)
{
    if (!diff.HasMember("bwf"))
        return false;
    const Serial::MyConstValue fields = diff.Member("bwf");
    for (const BextChunk::FieldInfo& field : BextChunk::kFields) {
        std::string text;
        if (fields.GetOptional(field.name, text))
            chunk.SetField(field.offset, field.width, text);
    }
    return true;
}

void SerializeSNDMDiff(const SNDMRecords& own, Serial::MyValue out, const SNDMRecords& reference)
{
    for (const TextRecord& record : own) {
        const std::string* base = reference.Find(record.key);
        const char* name = SNDMKeyToName(record.key);
        if (name && record.text != (base ? *base : std::string()))
            out.Member("sm").Member(name).Set(record.text);
    }
}

bool ApplySNDMDiff(Serial::MyConstValue diff, SNDMRecords& records)
{
    if (!diff.HasMember("sm"))
        return false;
    const Serial::MyConstValue items = diff.Member("sm");
    for (const SNDMKeyName& key : SNDMKnownKeys()) {
        std::string text;
        if (items.GetOptional(key.name, text))
            records.Set(key.key, text);
    }
    return true;
}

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
    SerializeExtra(own.Impl(), out, reference.Impl());
    SerializeBextDiff(own.Bext(), out, reference.Bext());
    SerializeSNDMDiff(own.SNDMRecords(), out, reference.SNDMRecords());
}

void ApplyMetaDataDiff(Serial::MyConstValue diff, const MetaData& reference, MetaData& out)
{
    MetaData result = reference;
    result.UpdateFromValue(diff);
    BextChunk bext = result.Bext();
    if (ApplyBextDiff(diff, bext))
        result.SetBext(bext);
    SNDMRecords records = result.SNDMRecords();
    if (ApplySNDMDiff(diff, records))
        result.SetSNDMRecords(records);
    if (diff.HasMember("wav")) {
        if (!dynamic_cast<const MetaDataImplWAV*>(&result.Impl()))
            result = ConvertMetaData<MetaDataImplWAV>(result);
        auto& wav = dynamic_cast<MetaDataImplWAV&>(result.MutableImpl());
        std::string text;
        if (diff.Member("wav").GetOptional("CAL1", text))
            wav.SetRecord(kCalibration, text);
    }
    out = std::move(result);
}

} // namespace PN
