#pragma once
// Fixed-width integers and short strings in a chosen byte order, for the chunk
// readers and writers of WAV, RF64, AIFF and CAF files.
//
// Descriptor family: reads and writes at the descriptor's current position and
// throws ChunkIOError "could not read" / "could not write" on any short
// transfer, so the end of a file is a failure, never a short value.
// Buffer family: stores into or loads from memory; the caller guarantees room.
// BufferReader: bounded loads from a chunk body already in memory, for parsers
// that must not trust the counts inside the body.

#include "Utils/FourCC.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace PN {

// "could not read" / "could not write" of the descriptor family, with the
// system's code when a system call failed (0 for the end of a file).
class ChunkIOError : public std::runtime_error {
public:
    ChunkIOError(const char* text, int code) : std::runtime_error(text), code_(code) {}
    int Code() const { return code_; }
    // "<text> (<system's reason>)", or the text alone without a code.
    std::string Explained() const;

private:
    int code_;
};

// A file that is not of the format a chunk reader or writer expects (a RIFF
// file given to the AIFF writer, a header tag that names no known form).
class NotThatFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- bytes in memory ------------------------------------------------------

// The unsigned value of `count` (at most 8) bytes, most or least significant first.
inline uint64_t BigEndianValue(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

inline uint64_t LittleEndianValue(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// ---- descriptor family ----------------------------------------------------

uint8_t ReadU8(int fd);
uint16_t ReadBE16(int fd);
uint32_t ReadBE32(int fd);
int32_t ReadBE32Signed(int fd);
uint64_t ReadBE64(int fd);
uint16_t ReadLE16(int fd);
uint32_t ReadLE32(int fd);
uint64_t ReadLE64(int fd);

// length 0: nothing is read. length > 0: a fixed field of that many bytes is
// consumed and the bytes before its first zero are returned. length < 0: bytes
// are read up to and including a zero byte, which is not returned.
std::string ReadString(int fd, int64_t length);

// A counted string: count byte N, N bytes, and a pad byte when N is even.
std::string ReadPString(int fd);

// Exactly `length` bytes (the caller has checked that they fit the file).
std::string ReadBytes(int fd, uint64_t length);

void WriteU8(int fd, uint8_t value);
void WriteBE16(int fd, uint16_t value);
void WriteBE32(int fd, uint32_t value);
void WriteBE64(int fd, uint64_t value);
void WriteLE16(int fd, uint16_t value);
void WriteLE32(int fd, uint32_t value);
void WriteLE64(int fd, uint64_t value);
void WriteCString(int fd, const std::string& text); // the bytes and one zero byte
void WriteBytes(int fd, std::string_view bytes);

// ---- buffer family ----------------------------------------------------------
// Each Put returns the position just behind what it stored.

char* PutBE16(char* at, uint16_t value);
char* PutBE32(char* at, uint32_t value);
char* PutBE64(char* at, uint64_t value);
char* PutLE16(char* at, uint16_t value);
char* PutLE32(char* at, uint32_t value);
char* PutLE64(char* at, uint64_t value);
// Count byte (the length capped at 255), the bytes, a zero pad when the count is even.
char* PutPString(char* at, const std::string& text);
// The bytes, a zero byte, and a second zero byte when the length is even.
char* PutPaddedString(char* at, const std::string& text);

uint16_t GetBE16(const char* at);
uint16_t GetLE16(const char* at);
uint32_t GetBE32(const char* at);
uint32_t GetLE32(const char* at);
uint64_t GetBE64(const char* at);
uint64_t GetLE64(const char* at);

// Size of PutPString's / PutPaddedString's output for a text.
size_t PStringSize(const std::string& text);
size_t PaddedStringSize(const std::string& text);

// Appending forms, for building chunk bodies in a std::string.
void AppendBE16(std::string& out, uint16_t value);
void AppendBE32(std::string& out, uint32_t value);
void AppendBE64(std::string& out, uint64_t value);
void AppendLE16(std::string& out, uint16_t value);
void AppendLE32(std::string& out, uint32_t value);
void AppendLE64(std::string& out, uint64_t value);
void AppendFourCC(std::string& out, FourCC code);

// ---- bounded reads over a body in memory -------------------------------------

// Every load past the end throws std::runtime_error "could not read", exactly
// like the descriptor family at the end of a file.
class BufferReader {
public:
    explicit BufferReader(std::string_view bytes) : bytes_(bytes) {}

    size_t Remaining() const { return bytes_.size() - position_; }
    size_t Position() const { return position_; }
    void Skip(size_t count);

    uint8_t U8();
    uint16_t BE16();
    uint32_t BE32();
    uint64_t BE64();
    uint16_t LE16();
    uint32_t LE32();
    uint64_t LE64();
    FourCC Code() { return FourCC(BE32()); }
    std::string_view Bytes(size_t count);
    std::string PString();
    // Bytes up to a zero byte (consumed, not returned); no zero left throws.
    std::string CString();

private:
    const char* Take(size_t count);

    std::string_view bytes_;
    size_t position_ = 0;
};

// ---- chunk headers on a descriptor --------------------------------------------

// Reads chunk headers and fields for the chunk walkers: identifier as BE32, then
// the size, LE32 in WAV files and BE32 in AIFF files.
class ChunkReader {
public:
    enum class SizeOrder { Little, Big };

    ChunkReader(int fd, SizeOrder order) : fd_(fd), order_(order) {}

    struct Header {
        FourCC id;
        uint32_t size = 0;
    };
    Header ReadHeader();
    uint32_t ReadBE32() { return PN::ReadBE32(fd_); }
    uint16_t ReadLE16() { return PN::ReadLE16(fd_); }
    uint32_t ReadLE32() { return PN::ReadLE32(fd_); }
    uint64_t ReadLE64() { return PN::ReadLE64(fd_); }
    // Reads a BE32 identifier; throws std::runtime_error "wrong 4cc" when it
    // is not `expected`.
    void Expect(FourCC expected);

    int Descriptor() const { return fd_; }

private:
    int fd_;
    SizeOrder order_;
};

// One chunk: identifier, size in the given order, the bytes and a zero pad
// byte for an odd size; nothing for empty bytes. Throws "could not write".
void WriteChunk(int fd, FourCC id, const std::string& bytes, ChunkReader::SizeOrder order);

} // namespace PN
