/*
 * Checks the byte order helpers in three forms: reads from a file descriptor, stores into and
 * loads from a buffer, and a reader that stops at the end of its bytes. Tables of cases pair a
 * call with the value or bytes it must give. Descriptor cases start on a fresh file at position 0
 * and also check how far the read moved, because a caller reading field after field depends on
 * that.
 */
#include "SoundFile/ByteOrderIO.h"
#include "SoundFile/support/ChunkTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <unistd.h>

using namespace PN;
using namespace PN::ChunkTest;

namespace {

// A descriptor over `bytes`, positioned at 0.
class BytesFile {
public:
    // The descriptor is opened in the body because fd is declared before dir_ and path_, which
    // must exist first. The call sets path_ as it writes the file.
    explicit BytesFile(const std::string& bytes)
    {
        WriteFile(path_ = dir_.File("bytes"), bytes);
        fd = ::open(path_.c_str(), O_RDONLY);
    }
    // A destructor's body runs before the members are destroyed, so the descriptor is closed while
    // the folder object still exists.
    ~BytesFile() { ::close(fd); }
    off_t Position() const { return ::lseek(fd, 0, SEEK_CUR); }
    int fd;

private:
    ScratchFolder dir_;
    std::string path_;
};

// Taking ints lets zero bytes and values above 127 stand beside letters in one list.
std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int v : values)
        bytes.push_back(char(v));
    return bytes;
}

} // namespace

TEST(ByteOrderIO, DescriptorReadsInBothOrders)
{
    const std::string bytes = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char* name;
        std::function<uint64_t(int)> read;
        uint64_t expected;
        off_t consumed;
    } cases[] = {
        {"U8", [](int fd) { return ReadU8(fd); }, 0x01, 1},
        {"BE16", [](int fd) { return ReadBE16(fd); }, 0x0102, 2},
        {"LE16", [](int fd) { return ReadLE16(fd); }, 0x0201, 2},
        {"BE32", [](int fd) { return ReadBE32(fd); }, 0x01020304, 4},
        {"LE32", [](int fd) { return ReadLE32(fd); }, 0x04030201, 4},
        {"BE64", [](int fd) { return ReadBE64(fd); }, 0x0102030405060708, 8},
        {"LE64", [](int fd) { return ReadLE64(fd); }, 0x0807060504030201, 8},
    };
    for (const Case& c : cases) {
        BytesFile file(bytes);
        EXPECT_EQ(c.read(file.fd), c.expected) << c.name;
        // The value alone would not show a read that takes more bytes than its width; the position
        // does.
        EXPECT_EQ(file.Position(), c.consumed) << c.name;
    }
    BytesFile negative(Bytes({0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(ReadBE32Signed(negative.fd), -2);
}

TEST(ByteOrderIO, ShortTransfersThrow)
{
    BytesFile file(Bytes({1, 2, 3}));
    try {
        ReadBE32(file.fd);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The exact text matters: the AIFF tests expect the same message for a truncated header.
        EXPECT_STREQ(e.what(), "could not read");
    }
    try {
        WriteBE32(file.fd, 1); // opened read-only
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "could not write");
    }
}

TEST(ByteOrderIO, ReadStringAndPString)
{
    struct Case {
        std::string bytes;
        int64_t length; // ReadString's length; 1000 means ReadPString
        // ReadString ends the text at the first zero, while ReadPString goes by its count: {3,
        // 'a', 0, 'c'} gives three characters with the zero among them.
        std::string expected;
        // This can exceed the text's length. With length 4, "ab\0c" gives "ab" but uses up 4
        // bytes; with -1 the closing zero is used up too; a counted string includes its pad byte,
        // so {2, 'a', 'b', 0} takes 4. It is not checked when the read throws.
        off_t consumed;
        bool throws;
    } cases[] = {
        {std::string("ab\0c", 4), 4, "ab", 4, false},
        {"abcd", 4, "abcd", 4, false},
        {"xyz", 0, "", 0, false},
        {std::string("xy\0z", 4), -1, "xy", 3, false},
        {"xyz", -1, "", 0, true}, // no zero before the end
        {"abc", 4, "", 0, true},
        {Bytes({2, 'a', 'b', 0}), 1000, "ab", 4, false},
        {Bytes({3, 'a', 'b', 'c', 'd'}), 1000, "abc", 4, false},
        {Bytes({0, 0}), 1000, "", 2, false},
        {Bytes({2, 'a', 'b'}), 1000, "", 0, true}, // pad missing
        {Bytes({3, 'a', 0, 'c'}), 1000, std::string("a\0c", 3), 4, false},
    };
    for (const Case& c : cases) {
        BytesFile file(c.bytes);
        SCOPED_TRACE(testing::Message() << "length " << c.length << " over " << c.bytes.size() << " bytes");
        if (c.throws) {
            EXPECT_THROW(c.length == 1000 ? ReadPString(file.fd) : ReadString(file.fd, c.length),
                         std::runtime_error);
            continue;
        }
        EXPECT_EQ(c.length == 1000 ? ReadPString(file.fd) : ReadString(file.fd, c.length), c.expected);
        EXPECT_EQ(file.Position(), c.consumed);
    }
}

TEST(ByteOrderIO, BufferStores)
{
    struct Case {
        const char* name;
        std::function<char*(char*)> put;
        std::string expected;
    } cases[] = {
        {"PutBE16", [](char* p) { return PutBE16(p, 0x0102); }, Bytes({1, 2})},
        {"PutLE16", [](char* p) { return PutLE16(p, 0x0102); }, Bytes({2, 1})},
        {"PutBE32", [](char* p) { return PutBE32(p, 1); }, Bytes({0, 0, 0, 1})},
        {"PutLE32", [](char* p) { return PutLE32(p, 1); }, Bytes({1, 0, 0, 0})},
        {"PutBE64", [](char* p) { return PutBE64(p, 0x0102030405060708); }, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"PutLE64", [](char* p) { return PutLE64(p, 0x0102030405060708); }, Bytes({8, 7, 6, 5, 4, 3, 2, 1})},
        {"PutPString empty", [](char* p) { return PutPString(p, ""); }, Bytes({0, 0})},
        {"PutPString odd", [](char* p) { return PutPString(p, "abc"); }, Bytes({3, 'a', 'b', 'c'})},
        {"PutPString even", [](char* p) { return PutPString(p, "ab"); }, Bytes({2, 'a', 'b', 0})},
        {"PutPString 300", [](char* p) { return PutPString(p, std::string(300, 'x')); },
         char(255) + std::string(255, 'x')},
        {"PutPaddedString odd", [](char* p) { return PutPaddedString(p, "abc"); }, Bytes({'a', 'b', 'c', 0})},
        {"PutPaddedString even", [](char* p) { return PutPaddedString(p, "ab"); }, Bytes({'a', 'b', 0, 0})},
        {"PutPaddedString empty", [](char* p) { return PutPaddedString(p, ""); }, Bytes({0, 0})},
    };
    for (const Case& c : cases) {
        // The filler makes a skipped pad or end byte show up as 0x55 instead of zero. The longest
        // case needs 256 of the 400 bytes.
        std::string buffer(400, '\x55');
        char* end = c.put(buffer.data());
        EXPECT_EQ(std::string(buffer.data(), end), c.expected) << c.name;
    }
    // The sizes must agree with what the stores write: 255 letters and the length byte make 256;
    // "ab" and its zero make 3, padded to 4.
    EXPECT_EQ(PStringSize(std::string(300, 'x')), 256u);
    EXPECT_EQ(PaddedStringSize("ab"), 4u);
}

TEST(ByteOrderIO, BufferLoadsAndBoundedReader)
{
    const std::string bytes = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(GetBE32(bytes.data()), 0x01020304u);
    EXPECT_EQ(GetLE32(bytes.data()), 0x04030201u);
    EXPECT_EQ(GetBE64(bytes.data()), 0x0102030405060708u);
    EXPECT_EQ(GetLE64(bytes.data()), 0x0807060504030201u);

    BufferReader reader(bytes);
    EXPECT_EQ(reader.BE16(), 0x0102);
    // Two bytes are already taken, so this reads 3, 4, 5, 6 with the lowest byte first and leaves
    // 2 of 8.
    EXPECT_EQ(reader.LE32(), 0x06050403u);
    EXPECT_EQ(reader.Remaining(), 2u);
    EXPECT_THROW(reader.BE32(), std::runtime_error); // past the end: nothing is read
    EXPECT_EQ(reader.Remaining(), 2u);

    // The explicit length keeps the zero. CString must use that zero up, or the next read would
    // not start at the 5.
    const std::string text = std::string("ab\0", 3) + Bytes({5, 'x'});
    BufferReader strings(text); // a view: the bytes must outlive it
    EXPECT_EQ(strings.CString(), "ab");
    EXPECT_THROW(strings.PString(), std::runtime_error); // count 5, one byte left
}
