/*
 * Converts integers and short strings to and from big- and little-endian bytes, on descriptors, in
 * caller-supplied buffers, in growing strings and in bounded bodies in memory. The load and store
 * templates hold the byte-order logic, and the typed functions are thin instances of them.
 * Descriptor transfers go through ReadExactly and WriteExactly, which turn system errors into
 * ChunkIOError, while BufferReader takes its bytes through a bounds check that fails with the same
 * error.
 */
#include "SoundFile/ByteOrderIO.h"

#include "Utils/FileUtils.h"
#include "Utils/SystemError.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace PN {

std::string ChunkIOError::Explained() const
{
    if (code_ == 0)
        return what();
    return std::string(what()) + " (" + strerror(code_) + ")";
}

namespace {

// Shared by the descriptor reads and BufferReader, so running out of bytes looks the same to a
// parser in both; code 0 means that no system call failed.
[[noreturn]] void ReadFailed(int code = 0)
{
    throw ChunkIOError("could not read", code);
}

// The chunk readers report "could not read" and "could not write" whatever
// the cause, and carry the system's code for the caller to name.
void ReadExactly(int fd, void* into, size_t count)
{
    size_t got = 0;
    try {
        got = ReadFully(fd, into, count, "ByteOrderIO");
    } catch (const SystemError& e) {
        ReadFailed(e.Code());
    }
    // A short count that arrives without an exception has no system code to pass on.
    if (got != count)
        ReadFailed();
}

void WriteExactly(int fd, const void* from, size_t count)
{
    try {
        WriteFully(fd, from, count, "ByteOrderIO");
    } catch (const SystemError& e) {
        throw ChunkIOError("could not write", e.Code());
    }
}

template <typename T>
T LoadBE(const char* at)
{
    T value = 0;
    // Bytes 12 34 (hex) give 0x12, then 0x1234. The uint8_t cast matters where char is signed: a
    // byte of 0x80 or more would otherwise sign-extend and set the higher bits.
    for (size_t i = 0; i < sizeof(T); ++i)
        value = T(value << 8) | T(uint8_t(at[i]));
    return value;
}

template <typename T>
T LoadLE(const char* at)
{
    T value = 0;
    // Starts at the last byte, the most significant one: 34 12 gives 0x12, then 0x1234. The test
    // comes before the decrement, so the unsigned index ends after 0 without being used wrapped.
    for (size_t i = sizeof(T); i-- > 0;)
        value = T(value << 8) | T(uint8_t(at[i]));
    return value;
}

template <typename T>
char* StoreBE(char* at, T value)
{
    // Fills from the back, because the low byte is peeled off first: 0x1234 puts 34 at at[1], then
    // 12 at at[0].
    for (size_t i = sizeof(T); i-- > 0;) {
        at[i] = char(value & 0xff);
        value = T(value >> 8);
    }
    return at + sizeof(T);
}

template <typename T>
char* StoreLE(char* at, T value)
{
    for (size_t i = 0; i < sizeof(T); ++i) {
        at[i] = char(value & 0xff);
        value = T(value >> 8);
    }
    return at + sizeof(T);
}

template <typename T>
T ReadBE(int fd)
{
    char bytes[sizeof(T)];
    ReadExactly(fd, bytes, sizeof bytes);
    return LoadBE<T>(bytes);
}

template <typename T>
T ReadLE(int fd)
{
    char bytes[sizeof(T)];
    ReadExactly(fd, bytes, sizeof bytes);
    return LoadLE<T>(bytes);
}

template <typename T>
void WriteBE(int fd, T value)
{
    char bytes[sizeof(T)];
    StoreBE(bytes, value);
    WriteExactly(fd, bytes, sizeof bytes);
}

template <typename T>
void WriteLE(int fd, T value)
{
    char bytes[sizeof(T)];
    StoreLE(bytes, value);
    WriteExactly(fd, bytes, sizeof bytes);
}

template <typename T>
void AppendBE(std::string& out, T value)
{
    char bytes[sizeof(T)];
    StoreBE(bytes, value);
    out.append(bytes, sizeof bytes);
}

template <typename T>
void AppendLE(std::string& out, T value)
{
    char bytes[sizeof(T)];
    StoreLE(bytes, value);
    out.append(bytes, sizeof bytes);
}

} // namespace

uint8_t ReadU8(int fd)
{
    uint8_t byte;
    ReadExactly(fd, &byte, 1);
    return byte;
}

uint16_t ReadBE16(int fd) { return ReadBE<uint16_t>(fd); }
uint32_t ReadBE32(int fd) { return ReadBE<uint32_t>(fd); }
// Reinterprets the same 32 bits, so 0xFFFFFFFF becomes -1.
int32_t ReadBE32Signed(int fd) { return int32_t(ReadBE<uint32_t>(fd)); }
uint64_t ReadBE64(int fd) { return ReadBE<uint64_t>(fd); }
uint16_t ReadLE16(int fd) { return ReadLE<uint16_t>(fd); }
uint32_t ReadLE32(int fd) { return ReadLE<uint32_t>(fd); }
uint64_t ReadLE64(int fd) { return ReadLE<uint64_t>(fd); }

std::string ReadBytes(int fd, uint64_t length)
{
    std::string bytes;
    // Grown in steps so that a size that slipped past the caller's check
    // fails at the end of the file instead of allocating up front.
    constexpr uint64_t step = 1 << 20;
    // A length of 2.5 MiB takes reads of 1, 1 and 0.5 MiB; a length of 0 touches nothing and gives
    // an empty string.
    while (length > 0) {
        size_t part = size_t(std::min(length, step));
        size_t old = bytes.size();
        bytes.resize(old + part);
        ReadExactly(fd, bytes.data() + old, part);
        length -= part;
    }
    return bytes;
}

std::string ReadString(int fd, int64_t length)
{
    if (length == 0)
        return {};
    if (length > 0) {
        std::string field = ReadBytes(fd, uint64_t(length));
        // The whole field has been consumed by now, so the descriptor stands at the next field
        // however short the text is. A field without a zero byte is returned in full.
        size_t zero = field.find('\0');
        if (zero != std::string::npos)
            field.resize(zero);
        return field;
    }
    std::string text;
    // One byte per read, so that the descriptor stops right behind the zero; a larger read would
    // swallow part of what follows. If the file ends before a zero, ReadU8 throws.
    for (;;) {
        char c = char(ReadU8(fd));
        if (c == '\0')
            return text;
        text.push_back(c);
    }
}

std::string ReadPString(int fd)
{
    uint8_t count = ReadU8(fd);
    std::string text = ReadBytes(fd, count);
    // The count byte and the text together must take an even number of bytes: 4 characters take 1
    // + 4 + 1 = 6, 3 characters take 1 + 3 = 4.
    if (count % 2 == 0)
        ReadU8(fd);
    return text;
}

void WriteU8(int fd, uint8_t value) { WriteExactly(fd, &value, 1); }
void WriteBE16(int fd, uint16_t value) { WriteBE(fd, value); }
void WriteBE32(int fd, uint32_t value) { WriteBE(fd, value); }
void WriteBE64(int fd, uint64_t value) { WriteBE(fd, value); }
void WriteLE16(int fd, uint16_t value) { WriteLE(fd, value); }
void WriteLE32(int fd, uint32_t value) { WriteLE(fd, value); }
void WriteLE64(int fd, uint64_t value) { WriteLE(fd, value); }

void WriteCString(int fd, const std::string& text)
{
    // The extra byte is the terminator that c_str() guarantees. Zeros inside the text are written
    // as well, and ReadString would stop at the first of them.
    WriteExactly(fd, text.c_str(), text.size() + 1);
}

void WriteBytes(int fd, std::string_view bytes)
{
    WriteExactly(fd, bytes.data(), bytes.size());
}

char* PutBE16(char* at, uint16_t value) { return StoreBE(at, value); }
char* PutBE32(char* at, uint32_t value) { return StoreBE(at, value); }
char* PutBE64(char* at, uint64_t value) { return StoreBE(at, value); }
char* PutLE16(char* at, uint16_t value) { return StoreLE(at, value); }
char* PutLE32(char* at, uint32_t value) { return StoreLE(at, value); }
char* PutLE64(char* at, uint64_t value) { return StoreLE(at, value); }

// Must stay in step with PutPString, since callers size their buffers by it. A text of 300
// characters is cut to 255, which is odd and needs no pad, so the result is 256.
size_t PStringSize(const std::string& text)
{
    size_t count = std::min<size_t>(text.size(), 255);
    return 1 + count + (count % 2 == 0 ? 1 : 0);
}

size_t PaddedStringSize(const std::string& text)
{
    // No cap here, as there is no count byte: 4 characters take 6 bytes, 3 take 4, and an empty
    // text takes 2.
    return text.size() + 1 + (text.size() % 2 == 0 ? 1 : 0);
}

char* PutPString(char* at, const std::string& text)
{
    size_t count = std::min<size_t>(text.size(), 255);
    *at++ = char(count);
    std::memcpy(at, text.data(), count);
    at += count;
    if (count % 2 == 0)
        *at++ = 0;
    return at;
}

char* PutPaddedString(char* at, const std::string& text)
{
    std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = 0;
    if (text.size() % 2 == 0)
        *at++ = 0;
    return at;
}

uint16_t GetBE16(const char* at) { return LoadBE<uint16_t>(at); }
uint16_t GetLE16(const char* at) { return LoadLE<uint16_t>(at); }
uint32_t GetBE32(const char* at) { return LoadBE<uint32_t>(at); }
uint32_t GetLE32(const char* at) { return LoadLE<uint32_t>(at); }
uint64_t GetBE64(const char* at) { return LoadBE<uint64_t>(at); }
uint64_t GetLE64(const char* at) { return LoadLE<uint64_t>(at); }

void AppendBE16(std::string& out, uint16_t value) { AppendBE(out, value); }
void AppendBE32(std::string& out, uint32_t value) { AppendBE(out, value); }
void AppendBE64(std::string& out, uint64_t value) { AppendBE(out, value); }
void AppendLE16(std::string& out, uint16_t value) { AppendLE(out, value); }
void AppendLE32(std::string& out, uint32_t value) { AppendLE(out, value); }
void AppendLE64(std::string& out, uint64_t value) { AppendLE(out, value); }
// Identifiers are stored big-endian even where the numbers around them are little-endian.
void AppendFourCC(std::string& out, FourCC code) { AppendBE(out, code.Value()); }

// ---- BufferReader -------------------------------------------------------------

const char* BufferReader::Take(size_t count)
{
    // Comparing with what remains, instead of adding count to the position, keeps a huge count
    // from wrapping past the check. The position moves only on success, so it never exceeds the
    // size and Remaining() cannot underflow.
    if (count > Remaining())
        ReadFailed();
    const char* at = bytes_.data() + position_;
    position_ += count;
    return at;
}

void BufferReader::Skip(size_t count) { Take(count); }
uint8_t BufferReader::U8() { return uint8_t(*Take(1)); }
uint16_t BufferReader::BE16() { return LoadBE<uint16_t>(Take(2)); }
uint32_t BufferReader::BE32() { return LoadBE<uint32_t>(Take(4)); }
uint64_t BufferReader::BE64() { return LoadBE<uint64_t>(Take(8)); }
uint16_t BufferReader::LE16() { return LoadLE<uint16_t>(Take(2)); }
uint32_t BufferReader::LE32() { return LoadLE<uint32_t>(Take(4)); }
uint64_t BufferReader::LE64() { return LoadLE<uint64_t>(Take(8)); }

std::string_view BufferReader::Bytes(size_t count)
{
    // The view points into the body given to the constructor and is valid only as long as that
    // memory is.
    return std::string_view(Take(count), count);
}

std::string BufferReader::PString()
{
    uint8_t count = U8();
    std::string text(Bytes(count));
    // The pad is required, so a body that ends right after an even-length text throws.
    if (count % 2 == 0)
        Skip(1);
    return text;
}

std::string BufferReader::CString()
{
    // At the end of the body this is an empty view, not an error; the search then finds no zero
    // and the read fails with the position unchanged.
    std::string_view rest = bytes_.substr(position_);
    size_t zero = rest.find('\0');
    if (zero == std::string_view::npos)
        ReadFailed();
    position_ += zero + 1;
    return std::string(rest.substr(0, zero));
}

// ---- ChunkReader ----------------------------------------------------------------

ChunkReader::Header ChunkReader::ReadHeader()
{
    char bytes[8];
    ReadExactly(fd_, bytes, sizeof bytes);
    Header header;
    header.id = FourCC(LoadBE<uint32_t>(bytes));
    // Only the size follows the chosen order; the identifier is big-endian in both.
    header.size = order_ == SizeOrder::Little ? LoadLE<uint32_t>(bytes + 4) : LoadBE<uint32_t>(bytes + 4);
    return header;
}

void WriteChunk(int fd, FourCC id, const std::string& bytes, ChunkReader::SizeOrder order)
{
    if (bytes.empty())
        return;
    char header[8];
    StoreBE(header, id.Value());
    if (order == ChunkReader::SizeOrder::Little)
        StoreLE(header + 4, uint32_t(bytes.size()));
    else
        StoreBE(header + 4, uint32_t(bytes.size()));
    // The size field leaves out the pad: 5 bytes of content store a size of 5 but occupy 8 + 5 + 1
    // = 14 in the file, so a walker has to round odd sizes up.
    WriteExactly(fd, header, sizeof header);
    WriteExactly(fd, bytes.data(), bytes.size());
    if (bytes.size() & 1)
        WriteU8(fd, 0);
}

void ChunkReader::Expect(FourCC expected)
{
    // The qualified name is needed because the member ReadBE32, which takes no argument, hides the
    // free function. The four bytes are consumed even when they do not match.
    if (FourCC(PN::ReadBE32(fd_)) != expected)
        throw std::runtime_error("wrong 4cc");
}

} // namespace PN
