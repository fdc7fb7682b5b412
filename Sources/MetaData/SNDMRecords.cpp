/*
 * Reads and writes chunks made of keyed text records, maps their keys to the names used in
 * scripts, and edits the time reference in 'regn' records. The texts are Mac Roman in the chunk
 * and UTF-8 in memory, so Parse and MakeSNDMChunk convert in opposite directions. Region records
 * are handled as raw bodies whose byte order is found from their first four bytes before a value
 * is read or changed. The list functions for regions pick a record and leave the work to the
 * functions for a single body.
 */
#include "MetaData/SNDMRecords.h"

#include "Utils/TextEncoding.h"
#include "Utils/Logging.h"

#include <stdexcept>

namespace PN {
namespace {

// Four bytes of record size, four of key, two of text length and two more that are skipped on
// reading and written as 0.
constexpr size_t kRecordHeader = 12;
constexpr size_t kMaxTextLength = 0xFFFF;

// Reads big-endian fields from a chunk body; a field that does not lie wholly
// inside the body is an error.
class SMParser {
public:
    // Only a reference is kept, so the body must outlive the parser.
    explicit SMParser(const std::string& body) : body_(body) {}

    uint64_t ReadBE(size_t n)
    {
        // `n` is checked against the size first, so that the subtraction cannot wrap. With a body
        // of 20 bytes and n = 4 the last valid position is 16. SetPosition checks nothing and
        // relies on this test.
        if (n > body_.size() || pos_ > body_.size() - n)
            throw std::runtime_error("SMParser::ReadBE error");
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i)
            value = value << 8 | uint8_t(body_[pos_ + i]);
        pos_ += n;
        return value;
    }
    size_t Position() const { return pos_; }
    void SetPosition(size_t pos) { pos_ = pos; }

private:
    const std::string& body_;
    size_t pos_ = 0;
};

// Writes the lowest `bytes` bytes of the value, highest first, and drops what lies above them; the
// caller must make sure the value fits.
void AppendBE(std::string& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += char(value >> (8 * i) & 0xFF);
}

// Does not check the range: `at + bytes` must lie within the body. Bytes are taken from the most
// significant down, so 01 00 00 00 read as little-endian is visited from its end and gives 1.
uint64_t ReadUnsigned(const std::string& body, size_t at, int bytes, bool bigEndian)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        uint8_t b = uint8_t(body[at + size_t(bigEndian ? i : bytes - 1 - i)]);
        value = value << 8 | b;
    }
    return value;
}

// Overwrites bytes in place and never lengthens the body, so the range must exist already.
void WriteUnsigned(std::string& body, size_t at, uint64_t value, int bytes, bool bigEndian)
{
    for (int i = 0; i < bytes; ++i) {
        int shift = 8 * (bigEndian ? bytes - 1 - i : i);
        body[at + size_t(i)] = char(value >> shift & 0xFF);
    }
}

// 0 when the body is not a region record; 1 big-endian, 2 little-endian.
int RegionByteOrder(const std::string& body)
{
    if (body.size() != kRegionRecordSize)
        return 0;
    // The first four bytes hold the number 1 and so show the byte order: 00 00 00 01 is
    // big-endian, 01 00 00 00 little-endian. With other bytes the body does not count as a region
    // record.
    if (ReadUnsigned(body, 0, 4, true) == 1)
        return 1;
    if (ReadUnsigned(body, 0, 4, false) == 1)
        return 2;
    return 0;
}

} // namespace

SNDMRecords::SNDMRecords(const std::string& body)
{
    if (!body.empty())
        Parse(body);
}

// Replaces the whole list. The records are collected aside and assigned at the end, so an
// exception on the way leaves the old ones in place.
void SNDMRecords::Parse(const std::string& body)
{
    std::vector<TextRecord> parsed;
    SMParser parser(body);
    size_t start = 0;
    // The size test comes first because the subtraction would wrap for a body shorter than one
    // header. Inside the loop a full header is therefore there to read.
    while (body.size() >= kRecordHeader && start <= body.size() - kRecordHeader) {
        parser.SetPosition(start);
        uint64_t recordSize = parser.ReadBE(4);
        FourCC key(uint32_t(parser.ReadBE(4)));
        size_t length = size_t(parser.ReadBE(2));
        parser.ReadBE(2);
        // A record always spans at least its own header; a smaller size would
        // make the walk revisit the same bytes forever. The records before it
        // are kept.
        if (recordSize < kRecordHeader) {
            PN_LOG_WARN << "SNDM record " << key << " has the size " << recordSize
                        << ", smaller than its header; the rest of the chunk is ignored";
            break;
        }
        size_t textStart = start + kRecordHeader;
        // A length reaching past the body is cut to what is there: 30 bytes with the text at 12
        // leave at most 18.
        length = std::min(length, body.size() - textStart);
        parsed.push_back({key, PN::MacRomanToUTF8(body.substr(textStart, length))});
        // A last record that claims more bytes than remain is kept with the text found, and ends
        // the walk.
        if (recordSize > body.size() - start)
            break;
        // The step is the record size, not the text length, so extra bytes after a text are
        // skipped.
        start += size_t(recordSize);
    }
    assign(parsed.begin(), parsed.end());
}

// The pointer leads into the list and becomes invalid when records are added or removed; null
// means that no record has the key.
const std::string* SNDMRecords::Find(FourCC key) const
{
    for (const TextRecord& r : *this) {
        if (r.key == key)
            return &r.text;
    }
    return nullptr;
}

// Only the first record with the key is changed, the one Find returns.
void SNDMRecords::Set(FourCC key, const std::string& text)
{
    for (TextRecord& r : *this) {
        if (r.key == key) {
            r.text = text;
            return;
        }
    }
    push_back({key, text});
}

std::string MakeSNDMChunk(const SNDMRecords& records)
{
    std::string out;
    for (const TextRecord& r : records) {
        // Converted before the length is measured, since the limit counts stored bytes. Mac Roman
        // has one byte per character, so a cut cannot split one. "Abc" gives length 3 and record
        // size 15.
        std::string text = PN::UTF8ToMacRoman(r.text);
        // The length field is 16 bits wide: a longer text is cut so that the
        // length, the record size and the bytes written all agree.
        if (text.size() > kMaxTextLength)
            text.resize(kMaxTextLength);
        AppendBE(out, kRecordHeader + text.size(), 4);
        AppendBE(out, r.key.Value(), 4);
        AppendBE(out, text.size(), 2);
        AppendBE(out, 0, 2);
        out += text;
    }
    return out;
}

const std::vector<SNDMKeyName>& SNDMKnownKeys()
{
    // Built on the first call and kept until the program ends, so references and name pointers
    // stay valid. Scripts see these names as symbols, so renaming one changes what they must
    // write.
    static const std::vector<SNDMKeyName> keys = {
        {FourCC(0xA9524543), "rec-type"},   {FourCC(0xA9505244), "show"},
        {FourCC(0xA967656E), "category"},   {FourCC(0xA9707266), "location"},
        {FourCC(0xA9616C62), "library"},    {FourCC(0xA94C4944), "long-id"},
        {FourCC(0xA9666D74), "rec-medium"}, {FourCC(0xA9626578), "bex-description"},
        {FourCC(0xA9434154), "short-id"},   {FourCC(0xA96D6F64), "microphone"},
        {FourCC(0xA9617574), "manufacturer"}, {FourCC(0xA96B7764), "keywords"},
        {FourCC(0xA9646573), "sm-description"}, {FourCC(0xA9696E66), "notes"},
        {FourCC(0xA9524154), "rating"},     {FourCC(0xA9737263), "source"},
    };
    return keys;
}

const char* SNDMKeyToName(FourCC key)
{
    for (const SNDMKeyName& k : SNDMKnownKeys()) {
        if (k.key == key)
            return k.name;
    }
    return nullptr;
}

FourCC SNDMNameToKey(const std::string& name)
{
    for (const SNDMKeyName& k : SNDMKnownKeys()) {
        if (name == k.name)
            return k.key;
    }
    return FourCC();
}

// 0 is returned for a body that is no region record as well as for a stored 0, so the result alone
// does not tell them apart.
int64_t ReadRegionTimeReference(const std::string& body)
{
    int order = RegionByteOrder(body);
    if (order == 0)
        return 0;
    return int64_t(ReadUnsigned(body, 44, 8, order == 1));
}

bool WriteRegionTimeReference(std::string& body, int64_t value)
{
    int order = RegionByteOrder(body);
    if (order == 0)
        return false;
    // The value goes to offsets 44 and 52 in the byte order the record already has; reading uses
    // the one at 44. A body that is not a region record is left unchanged.
    WriteUnsigned(body, 44, uint64_t(value), 8, order == 1);
    WriteUnsigned(body, 52, uint64_t(value), 8, order == 1);
    return true;
}

std::string MakeRegionRecord(bool bigEndian, int64_t value)
{
    std::string body(kRegionRecordSize, '\0');
    // This 1 is what RegionByteOrder looks for; without it the new record could not be read or
    // updated later.
    WriteUnsigned(body, 0, 1, 4, bigEndian);
    WriteUnsigned(body, 44, uint64_t(value), 8, bigEndian);
    WriteUnsigned(body, 52, uint64_t(value), 8, bigEndian);
    return body;
}

int64_t RegionRecordsTimeReference(const std::vector<TextRecord>& records)
{
    const FourCC region("regn");
    for (const TextRecord& r : records) {
        if (r.key == region) {
            // Records that are invalid or hold 0 are passed over, so the first non-zero reference
            // counts.
            if (int64_t value = ReadRegionTimeReference(r.text))
                return value;
        }
    }
    return 0;
}

bool WriteRegionRecordsTimeReference(std::vector<TextRecord>& records, int64_t value)
{
    const FourCC region("regn");
    for (TextRecord& r : records) {
        // Stops at the first region record that accepts the value; invalid ones before it and all
        // records after it stay as they are.
        if (r.key == region && WriteRegionTimeReference(r.text, value))
            return true;
    }
    return false;
}

} // namespace PN
