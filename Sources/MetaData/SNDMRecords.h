#pragma once
// The records of an "SNDM" chunk (short sound-library texts under four-
// character keys) and the region record 'regn' in which WAV and AIFF files
// carry a time reference.

#include "Utils/FourCC.h"

#include <cstdint>
#include <string>
#include <vector>

namespace PN {

// A key and a text. SNDM texts are UTF-8; chunk records of the WAV and AIFF
// tag stores hold the raw chunk body as the text.
struct TextRecord {
    FourCC key;
    std::string text;

    friend bool operator==(const TextRecord& a, const TextRecord& b)
    {
        return a.key == b.key && a.text == b.text;
    }
};

// The records in chunk order; keys may repeat, lookups take the first.
class SNDMRecords : public std::vector<TextRecord> {
public:
    SNDMRecords() = default;
    // No records for an empty body, else Parse(body).
    explicit SNDMRecords(const std::string& body);

    // Replaces every record with those of an SNDM chunk body. A record header
    // that runs past the body throws std::runtime_error ("SMParser::ReadBE
    // error") and leaves the records as they were; a record whose size is
    // below its 12-byte header ends the walk (the records before it are kept).
    void Parse(const std::string& body);

    bool IsEmpty() const { return empty(); }
    // The text of the first record with the key, or null.
    const std::string* Find(FourCC key) const;
    // Replaces the text of the first record with the key, or appends one.
    void Set(FourCC key, const std::string& text);
};

// The chunk body; empty for no records. A text longer than the 16-bit length
// field allows (65535 bytes after conversion to Mac Roman) is cut there.
std::string MakeSNDMChunk(const SNDMRecords& records);

// The sixteen keys the scripts and saved differences name, in table order.
struct SNDMKeyName {
    FourCC key;
    const char* name;
};
const std::vector<SNDMKeyName>& SNDMKnownKeys();
// The name of a known key, or null.
const char* SNDMKeyToName(FourCC key);
// The key of a name, or FourCC() when the name is not known.
FourCC SNDMNameToKey(const std::string& name);

// Region records: exactly 92 bytes, version 1 in the first four bytes
// (big-endian tried first); the byte order found is that of the time
// reference at bytes 44 and 52.
constexpr size_t kRegionRecordSize = 92;
int64_t ReadRegionTimeReference(const std::string& body);
bool WriteRegionTimeReference(std::string& body, int64_t value);
std::string MakeRegionRecord(bool bigEndian, int64_t value);

// Over the chunk records of a tag store: the first non-zero time reference of
// a 'regn' record (0 when none), and writing a value into the first valid
// 'regn' record (false when there is none).
int64_t RegionRecordsTimeReference(const std::vector<TextRecord>& records);
bool WriteRegionRecordsTimeReference(std::vector<TextRecord>& records, int64_t value);

} // namespace PN
