/*
 * Reads and writes the fields straight in the chunk's bytes, keeping no parsed copy. Assign brings
 * the data to at least kMinSize, and the fixed offsets used by Field, SetField and the time
 * reference rely on that instead of checking bounds. Bytes that no setter touches stay as they
 * came.
 */
#include "MetaData/BextChunk.h"

#include "Utils/TextEncoding.h"

#include <algorithm>
#include <cstring>

namespace PN {

const BextChunk::FieldInfo BextChunk::kFields[6] = {
    {"description", kDescription, kDescriptionWidth},
    {"originator", kOriginator, kOriginatorWidth},
    {"originator-reference", kOriginatorReference, kOriginatorReferenceWidth},
    {"origination-date", kOriginationDate, kOriginationDateWidth},
    {"origination-time", kOriginationTime, kOriginationTimeWidth},
    {"coding-history", kCodingHistory, kCodingHistoryWidth},
};

BextChunk::BextChunk(const std::string& body) { Assign(body); }

void BextChunk::Assign(const std::string& body)
{
    data_ = body;
    if (data_.size() < kMinSize)
        data_.resize(kMinSize, '\0');
}

bool BextChunk::IsEmpty() const
{
    return std::all_of(data_.begin(), data_.end(), [](char c) { return c == 0; });
}

int64_t BextChunk::TimeReference() const
{
    uint64_t value = 0;
    // Runs from the highest byte down: 80 BB followed by six zero bytes gives 0xBB80, or 48000.
    for (int i = 7; i >= 0; --i)
        value = value << 8 | uint8_t(data_[kTimeReference + size_t(i)]);
    return int64_t(value);
}

void BextChunk::SetTimeReference(int64_t value)
{
    for (size_t i = 0; i < 8; ++i)
        data_[kTimeReference + i] = char(uint64_t(value) >> (8 * i) & 0xFF);
}

std::string BextChunk::Field(size_t offset, size_t width) const
{
    const char* start = data_.data() + offset;
    // A field that fills its width has no NUL, so the width must bound the search.
    std::string raw(start, strnlen(start, width));
    // Fields are Mac Roman, but some writers store UTF-8; bytes that form
    // well-formed UTF-8 with at least one non-ASCII character are taken as
    // such (Mac Roman text almost never does).
    const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return uint8_t(c) < 0x80; });
    if (!ascii && IsValidUTF8(raw))
        return raw;
    return MacRomanToUTF8(raw);
}

bool BextChunk::SetField(size_t offset, size_t width, const std::string& text)
{
    // Comparing decoded text leaves a field stored as UTF-8 untouched when its text is unchanged.
    if (Field(offset, width) == text)
        return false;
    std::string bytes = PN::UTF8ToMacRoman(text);
    // Cuts or pads to exactly the width, so nothing of a longer old text remains.
    bytes.resize(width, '\0');
    std::memcpy(data_.data() + offset, bytes.data(), width);
    return true;
}

} // namespace PN
