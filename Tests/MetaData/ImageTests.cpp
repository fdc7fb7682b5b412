/*
 * Checks that encoded bytes decode to the right pictures, that images are kept in cache files and
 * read back from them, and that picture headers are read without decoding. The fixture gives each
 * test a scratch folder which is also the cache folder, so the pictures a test makes and the
 * Image_ files written for them lie side by side. A typical test makes a picture, wraps its bytes
 * in an Image and compares size, pixels, bytes or cache path with what went in. ffmpeg and
 * metaflac serve as outside references, so both must be installed, and sox as well.
 */
#include "MetaData/Image.h"
#include "MetaData/support/Fixtures.h"
#include "Utils/CacheFolder.h"
#include "Utils/SystemError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using PN::Image;

namespace {

class ImageTest : public testing::Test {
protected:
    void SetUp() override { PN::SetCacheFolder(folder_.Path()); }
    // The cache folder is set through a free function and so outlives the fixture. It is pointed
    // back at the temp path here because folder_ is destroyed right after, and a later test must
    // not inherit a folder that belonged to this one.
    void TearDown() override { PN::SetCacheFolder(PN::TempPath()); }

    // Returns the picture's bytes and also leaves the file in the scratch folder under the given
    // name, which lets a test read it again by path. The size goes into the source description, so
    // "64x48" asks for testsrc=s=64x48.
    std::string Make(const std::string& name, const std::string& size)
    {
        return PNTest::MakePicture(folder_ / name, "testsrc=s=" + size);
    }

    size_t CacheFileCount() const
    {
        size_t count = 0;
        // rfind with start 0 can match only at the very beginning, so this is a prefix test. It
        // adds 1 for each cache file and 0 for pictures such as p.png in the same folder.
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
            count += entry.path().filename().string().rfind("Image_", 0) == 0;
        return count;
    }

    PNTest::ScratchFolder folder_;
};

} // namespace

TEST_F(ImageTest, PicturesMadeByFFmpegDecodeWithTheirSize)
{
    struct Case {
        const char* file;
        const char* size;
        int width, height;
    } cases[] = {
        {"a.png", "64x48", 64, 48}, {"b.jpg", "64x48", 64, 48}, {"c.png", "1x1", 1, 1}, {"d.jpg", "333x17", 333, 17},
    };
    for (const Case& c : cases) {
        std::string bytes = Make(c.file, c.size);
        // A PNG file starts with byte 0x89 and a JPEG with 0xFF, so the first byte is enough to
        // choose the MIME type.
        Image image(std::string("image/") + (bytes[0] == '\x89' ? "png" : "jpeg"), bytes);
        ASSERT_TRUE(image.IsValid()) << c.file;
        EXPECT_EQ(image.Width(), c.width) << c.file;
        EXPECT_EQ(image.Height(), c.height) << c.file;
        // Four bytes per pixel without row padding: 64x48 must give 12288 bytes.
        ASSERT_EQ(image.Picture()->rgba.size(), size_t(c.width * c.height * 4));
        EXPECT_EQ(image.Encoded(), bytes);
    }
    // The pixels are those ffmpeg itself decodes: exactly for PNG, within
    // rounding for JPEG (colour conversion).
    for (const char* name : {"a.png", "b.jpg"}) {
        const std::string path = folder_ / name;
        std::string expected = PNTest::RunOrFail({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path,
                                                  "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
        // The type "image/x" names neither format, yet the picture must decode: the format is told
        // from the bytes, not from the MIME type.
        Image image("image/x", PNTest::ReadFile(path));
        ASSERT_TRUE(image.IsValid());
        const auto& px = image.Picture()->rgba;
        ASSERT_EQ(px.size(), expected.size()) << name;
        int worst = 0;
        // char may be signed, so without the uint8_t cast an expected byte of 200 could read as
        // -56 and look 256 away from an equal pixel.
        for (size_t i = 0; i < px.size(); ++i)
            worst = std::max(worst, std::abs(int(px[i]) - int(uint8_t(expected[i]))));
        // name[2] is the first letter of the extension, 'p' in a.png and 'j' in b.jpg. This holds
        // only while the names in the list have a one-letter stem.
        EXPECT_LE(worst, name[2] == 'p' ? 0 : 3) << name;
    }
}

TEST_F(ImageTest, UndecodableBytes)
{
    // Empty input and a single byte fail silently, while longer input prints one line. 0x89 alone
    // does not make a PNG: "\x89Q" is unrecognized, whereas "\x89PNG" is taken for a PNG and then
    // fails to load.
    struct Case {
        std::string bytes;
        std::string output;
    } cases[] = {
        {"", ""},
        {"\x89", ""},
        {"\x89Q rest", "ImageFromData, unrecognized file format.\n"},
        {"\x89PNG broken", "ImageFromData, png image failed to load.\n"},
        {"\xFF\xD8\xFF broken", "ImageFromData, jpeg image failed to load.\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        Image image("image/png", c.bytes);
        // The capture ends before the image is asked anything, so the message has to come from the
        // constructor; decoding is not put off until the first use.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << PNTest::Hex(c.bytes);
        EXPECT_TRUE(image.IsNull());
        EXPECT_EQ(image.Width(), 0);
        // The MIME type is kept even though there is no picture.
        EXPECT_EQ(image.MimeType(), "image/png");
    }
}

TEST_F(ImageTest, EmptyImage)
{
    Image empty;
    EXPECT_TRUE(empty.IsNull());
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.MimeType(), "");
    EXPECT_EQ(empty.Encoded(), "");
    EXPECT_EQ(empty.CacheFile(), "");
    EXPECT_FALSE(empty.Differs(Image()));
    EXPECT_EQ(Image("", "").CacheFile(), "");
    EXPECT_EQ(CacheFileCount(), 0u);
}

TEST_F(ImageTest, EqualContentSharesOneCacheFileButNotThePicture)
{
    std::string bytes = Make("p.png", "8x8");
    Image a("image/png", bytes), b("image/png", bytes);
    EXPECT_EQ(a.CacheFile(), b.CacheFile());
    EXPECT_EQ(CacheFileCount(), 1u);
    // Equal bytes do not make equal images: a and b were built separately and differ, although
    // they share a cache file. Only a copy, which keeps the same picture, does not differ.
    EXPECT_TRUE(a.Differs(b));
    Image copy = a;
    EXPECT_FALSE(copy.Differs(a));
    EXPECT_TRUE(a.Differs(Image()));
    // The MIME type is part of the content, so the same bytes under another type get a second
    // cache file.
    Image other("image/x-png", bytes);
    EXPECT_NE(other.CacheFile(), a.CacheFile());
    EXPECT_EQ(CacheFileCount(), 2u);

    std::string mime, encoded;
    a.GetEncoded(mime, encoded);
    EXPECT_EQ(mime, "image/png");
    EXPECT_EQ(encoded, bytes);
    // A cache file holds the MIME type, one NUL and the encoded bytes. With "image/png" the NUL is
    // at offset 9 and the picture starts at 10. The NUL is added as a char because a "\0" literal
    // would append nothing.
    EXPECT_EQ(PNTest::ReadFile(a.CacheFile()), std::string("image/png") + '\0' + bytes);
}

TEST_F(ImageTest, CacheFileRoundTrip)
{
    std::string bytes = Make("r.jpg", "20x10");
    Image original("image/jpeg", bytes);
    Image back = PN::ImageFromCacheFile(original.CacheFile());
    // Reading back a file that is already registered yields the same path, not another copy.
    EXPECT_EQ(back.CacheFile(), original.CacheFile());
    EXPECT_EQ(back.MimeType(), "image/jpeg");
    EXPECT_EQ(back.Encoded(), bytes);
    EXPECT_EQ(back.Width(), 20);
    EXPECT_EQ(back.Height(), 10);
    EXPECT_TRUE(PN::ImageFromCacheFile("").IsNull());

    // A file the registry does not know (another session's) is registered anew.
    const std::string foreign = folder_ / "foreign";
    PNTest::WriteFile(foreign, std::string("image/png") + '\0' + Make("f.png", "3x3"));
    Image adopted = PN::ImageFromCacheFile(foreign);
    EXPECT_EQ(adopted.Width(), 3);
    EXPECT_NE(adopted.CacheFile(), foreign);

    // An empty payload gives the MIME type and no picture.
    const std::string empty = folder_ / "empty";
    PNTest::WriteFile(empty, std::string("image/png") + '\0');
    Image none = PN::ImageFromCacheFile(empty);
    EXPECT_EQ(none.MimeType(), "image/png");
    EXPECT_EQ(none.Encoded(), "");
    EXPECT_TRUE(none.IsNull());
}

TEST_F(ImageTest, UnreadableCacheFilesThrow)
{
    // The context tells which step failed. The folder itself can be opened but not read, and a
    // file without a NUL has no end to its MIME type, which also counts as a read failure.
    struct Case {
        std::string path;
        std::string context;
    } cases[] = {
        {folder_ / "missing", "ReadCacheFile(), open"},
        {folder_.Path(), "ReadCacheFile(), read"},
        {folder_ / "no-nul", "ReadCacheFile(), read"},
    };
    // The table holds only the path, so the file has to exist before the loop; otherwise this case
    // would fail at open instead of read.
    PNTest::WriteFile(folder_ / "no-nul", "image/png without its NUL");
    for (const Case& c : cases) {
        try {
            PN::ImageFromCacheFile(c.path);
            ADD_FAILURE() << c.path << " did not throw";
        } catch (const PN::SystemError& e) {
            EXPECT_EQ(e.Context(), c.context) << c.path;
        }
    }
}

TEST_F(ImageTest, PictureEncodedAsJPEG)
{
    auto picture = std::make_shared<PN::DecodedPicture>();
    picture->width = 16;
    picture->height = 8;
    picture->rgba.assign(16 * 8 * 4, 200);
    Image image(picture);
    EXPECT_EQ(image.MimeType(), "image/jpeg");
    ASSERT_GE(image.Encoded().size(), 2u);
    EXPECT_EQ(PNTest::Hex(image.Encoded().substr(0, 2)), "FF D8");
    // The image keeps the very picture it was given; encoding does not replace it with a decoded
    // version. The encoded bytes are lossy, which is why the decoded pixel is compared within 6 of
    // 200.
    EXPECT_EQ(image.Picture(), picture);
    Image decoded("image/jpeg", image.Encoded());
    EXPECT_EQ(decoded.Width(), 16);
    EXPECT_EQ(decoded.Height(), 8);
    EXPECT_NEAR(int(decoded.Picture()->rgba[0]), 200, 6);
}

// A picture's header as metaflac records it in a FLAC picture block, for
// PNG files of every colour type and JPEG files made by ffmpeg; bytes of
// neither kind, or cut before their header ends, give zeros.
TEST_F(ImageTest, HeadersReadAsMetaflacRecordsThem)
{
    struct Case {
        const char* name;
        std::vector<std::string> ffmpeg; // output options
    } const cases[] = {
        {"rgb.png", {"-pix_fmt", "rgb24"}},   {"rgba.png", {"-pix_fmt", "rgba"}},
        {"gray.png", {"-pix_fmt", "gray"}},   {"gray-alpha.png", {"-pix_fmt", "ya8"}},
        {"palette.png", {"-pix_fmt", "pal8"}}, {"deep.png", {"-pix_fmt", "rgb48be"}},
        {"colour.jpg", {}},                    {"gray.jpg", {"-pix_fmt", "gray"}},
    };
    const std::string flac = folder_ / "in.flac";
    PNTest::RunOrFail({"sox", "-n", "-r", "8000", "-c", "1", flac, "synth", "0.1", "sine", "440"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_ / c.name;
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=21x13",
                                         "-frames:v", "1"};
        argv.insert(argv.end(), c.ffmpeg.begin(), c.ffmpeg.end());
        argv.push_back(path);
        PNTest::RunOrFail(argv);
        const std::string copy = folder_ / "picture.flac";
        // Each round starts from a FLAC without pictures. If blocks piled up in one file, the
        // search in field would find the first picture's values every time.
        std::filesystem::copy_file(flac, copy, std::filesystem::copy_options::overwrite_existing);
        // The empty parts between the bars leave the MIME type, description, size and depth to
        // metaflac, which works the figures out from the file itself.
        PNTest::RunOrFail({"metaflac", "--import-picture-from=3||||" + path, copy});
        const std::string listing = PNTest::RunOrFail({"metaflac", "--list", "--block-type=PICTURE", copy});
        // Finds "  width: " and reads the number behind it; the 4 is the two leading spaces plus
        // the colon and space. atoi stops at the first character that is no digit. A missing field
        // gives -1, which cannot pass for a header value of 0.
        auto field = [&listing](const std::string& name) {
            const size_t at = listing.find("  " + name + ": ");
            return at == std::string::npos ? -1 : std::atoi(listing.c_str() + at + name.size() + 4);
        };
        const PN::PictureHeader header = PN::ReadPictureHeader(PNTest::ReadFile(path));
        EXPECT_EQ(header.width, field("width"));
        EXPECT_EQ(header.height, field("height"));
        EXPECT_EQ(header.depth, field("depth"));
        EXPECT_EQ(header.colors, field("colors"));
    }
    const std::string png = PNTest::ReadFile(folder_ / "rgb.png"), jpeg = PNTest::ReadFile(folder_ / "colour.jpg");
    // In a PNG the width takes bytes 16 to 19 and the height starts at 20, so a 20-byte cut has a
    // full width and no height. Even then the width must not be reported.
    for (const std::string& bytes : {std::string("GIF89a and more"), png.substr(0, 20), jpeg.substr(0, 40),
                                     std::string()}) {
        const PN::PictureHeader header = PN::ReadPictureHeader(bytes);
        EXPECT_EQ(header.width + header.height + header.depth + header.colors, 0) << bytes.size();
    }
}
