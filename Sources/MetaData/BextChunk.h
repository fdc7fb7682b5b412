#pragma once
// The body of a Broadcast-WAV "bext" chunk, held byte for byte (at least 858
// bytes, NUL-padded). Text fields are fixed-width, NUL-padded Mac Roman, read
// and written as UTF-8; the time reference is little-endian 64-bit at 338.

#include <cstdint>
#include <string>

namespace PN {

class BextChunk {
public:
    static constexpr size_t kMinSize = 858;

    static constexpr size_t kDescription = 0, kDescriptionWidth = 256;
    static constexpr size_t kOriginator = 256, kOriginatorWidth = 32;
    static constexpr size_t kOriginatorReference = 288, kOriginatorReferenceWidth = 32;
    static constexpr size_t kOriginationDate = 320, kOriginationDateWidth = 10;
    static constexpr size_t kOriginationTime = 330, kOriginationTimeWidth = 8;
    static constexpr size_t kTimeReference = 338;
    static constexpr size_t kCodingHistory = 602, kCodingHistoryWidth = 256;

    // The six text fields in layout order, with their names in the scripts
    // and in saved differences.
    struct FieldInfo {
        const char* name;
        size_t offset;
        size_t width;
    };
    static const FieldInfo kFields[6];

    // Copies the body, padding a shorter one with NUL bytes to 858.
    explicit BextChunk(const std::string& body = std::string());

    const std::string& Data() const { return data_; }
    void Assign(const std::string& body);
    // True when every byte is 0; such a chunk is not written.
    bool IsEmpty() const;

    int64_t TimeReference() const;
    void SetTimeReference(int64_t value);

    // A text field as UTF-8: the bytes up to the first NUL, from Mac Roman
    // (bytes that are well-formed UTF-8 with non-ASCII characters, as some
    // writers store, are taken as UTF-8).
    std::string Field(size_t offset, size_t width) const;
    // Writes a text field (Mac Roman, cut to the width, NUL-filled); false,
    // with nothing written, when the field already reads as `text`.
    bool SetField(size_t offset, size_t width, const std::string& text);

    std::string Description() const { return Field(kDescription, kDescriptionWidth); }
    std::string Originator() const { return Field(kOriginator, kOriginatorWidth); }
    std::string OriginatorReference() const { return Field(kOriginatorReference, kOriginatorReferenceWidth); }
    std::string OriginationDate() const { return Field(kOriginationDate, kOriginationDateWidth); }
    std::string OriginationTime() const { return Field(kOriginationTime, kOriginationTimeWidth); }
    std::string CodingHistory() const { return Field(kCodingHistory, kCodingHistoryWidth); }
    bool SetDescription(const std::string& t) { return SetField(kDescription, kDescriptionWidth, t); }
    bool SetOriginator(const std::string& t) { return SetField(kOriginator, kOriginatorWidth, t); }
    bool SetOriginatorReference(const std::string& t)
    {
        return SetField(kOriginatorReference, kOriginatorReferenceWidth, t);
    }
    bool SetOriginationDate(const std::string& t) { return SetField(kOriginationDate, kOriginationDateWidth, t); }
    bool SetOriginationTime(const std::string& t) { return SetField(kOriginationTime, kOriginationTimeWidth, t); }
    bool SetCodingHistory(const std::string& t) { return SetField(kCodingHistory, kCodingHistoryWidth, t); }

    friend bool operator==(const BextChunk& a, const BextChunk& b) { return a.data_ == b.data_; }

private:
    std::string data_;
};

} // namespace PN
