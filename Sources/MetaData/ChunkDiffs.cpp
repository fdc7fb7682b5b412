/*
 * Saves tags as named differences from a base and applies them again. A field equal to the base is
 * not written, and reading leaves a missing field as it is, so the target must already hold the
 * same base values for the result to match.
 */
#include "MetaData/ChunkDiffs.h"

#include "Utils/Serial.h"

namespace PN {

void SerializeBextDiff(const BextChunk& chunk, Serial::MyValue out, const BextChunk& base)
{
    for (const BextChunk::FieldInfo& field : BextChunk::kFields) {
        std::string text = chunk.Field(field.offset, field.width);
        // Decoded text is compared, so the same text held as Mac Roman in one chunk and as UTF-8
        // in the other is no difference.
        if (text != base.Field(field.offset, field.width))
            out.Member("bwf").Member(field.name).Set(text);
    }
}

bool DeserializeBextDiff(BextChunk& chunk, Serial::MyConstValue value)
{
    if (!value.HasMember("bwf"))
        return false;
    Serial::MyConstValue fields = value.Member("bwf");
    for (const BextChunk::FieldInfo& field : BextChunk::kFields) {
        std::string text;
        if (fields.GetOptional(field.name, text))
            chunk.SetField(field.offset, field.width, text);
    }
    return true;
}

void SerializeSNDMDiff(const SNDMRecords& records, Serial::MyValue out, const SNDMRecords& base)
{
    for (const TextRecord& record : records) {
        const char* name = SNDMKeyToName(record.key);
        if (!name)
            continue;
        const std::string* baseText = base.Find(record.key);
        // An empty record without a counterpart in the base is therefore not saved.
        if (record.text != (baseText ? *baseText : std::string()))
            out.Member("sm").Member(name).Set(record.text);
    }
}

bool DeserializeSNDMDiff(SNDMRecords& records, Serial::MyConstValue value)
{
    if (!value.HasMember("sm"))
        return false;
    Serial::MyConstValue fields = value.Member("sm");
    for (const SNDMKeyName& known : SNDMKnownKeys()) {
        std::string text;
        if (fields.GetOptional(known.name, text))
            records.Set(known.key, text);
    }
    return true;
}

} // namespace PN
