// The image store and the crossings of pictures between native code and the
// scripts: keys, conversions that leave the store as they found it, shared
// pictures, the encodings read back by ffmpeg, and the program's images going
// to the scripts and back.

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/ImageConversions.h"
#include "Corvel/ImageStore.h"
#include "Corvel/PictureSCM.h"
#include "Corvel/support/CorvelHarness.h"
#include "Corvel/support/ScriptHandles.h"
#include "MetaData/ImageSCM.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Utils/CacheFolder.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/image.h>

#include <string>

namespace {

using PN::CorvelTest::Eval;

// A picture whose every pixel differs from its neighbours.
wxImage Pattern(int width, int height, bool alpha = false)
{
    // The pixels are not cleared first, because the loops below write every one of them.
    wxImage picture(width, height, false);
    if (alpha)
        picture.InitAlpha();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The mask keeps the products within a byte: at (36, 22) the blue value is 792 & 255 =
            // 24.
            picture.SetRGB(x, y, (x * 7) & 255, (y * 11) & 255, (x * y) & 255);
            if (alpha)
                picture.SetAlpha(x, y, (x + y * 3) & 255);
        }
    return picture;
}

// Red, green and blue for each pixel, without the alpha, which wx keeps apart. The length is given
// explicitly because the data contains zero bytes. The first factor is widened so that the product
// is not computed as an int.
std::string Bytes(const wxImage& picture)
{
    return std::string(reinterpret_cast<const char*>(picture.GetData()),
                       size_t(picture.GetWidth()) * picture.GetHeight() * 3);
}

// Runs first in its process: no picture has been stored before.
TEST(ImageStore, TheFirstKeyIsOneAndNoKeyIsHandedOutTwice)
{
    // Key 1 is released before the second picture is stored, which gets 2 all the same: a released
    // key is not used again. Native code draws from the same count and gets 3.
    EXPECT_EQ(Eval("(let ((k (store-image (new-image)))) (release-image k) (list k (store-image (new-image))))"),
              "(1 2)");
    PN::ReleaseImage(2);
    EXPECT_EQ(PN::StoreImage(PN::image()), 3);
    PN::ReleaseImage(3);
    EXPECT_EQ(PN::ImageStoreSize(), 0u);
}

TEST(ImageStore, UnknownKeysAreReportedAndGiveAnEmptyPicture)
{
    PN::CorvelTest::AssertionRecorder asserts;
    const PN::image missing = PN::GetImage(41);
    EXPECT_TRUE(missing.IsEmpty());
    EXPECT_FALSE(missing.Picture().IsOk());
    PN::ReleaseImage(41);
    PN::ReleaseImage(41);
    // One text for the lookup and one for each release, so a repeated release is reported each
    // time. The texts are compared letter for letter, with the signature of the reporting
    // function.
    EXPECT_EQ(asserts.Texts(), (std::vector<std::string>{
                                   "imageStore.find(num) != imageStore.end() in image get_image(int)",
                                   "imageStore.find(num) != imageStore.end() in void release_image(int)",
                                   "imageStore.find(num) != imageStore.end() in void release_image(int)",
                               }));
    // Comes after the comparison, since this lookup reports an unknown key as well.
    EXPECT_EQ(Eval("(image-image-empty (get-image 77))"), "#t");
}

// Asking for a key before it is handed out leaves it free: the picture stored
// under it later is the one read back.
TEST(ImageStore, AKeyAskedForEarlyStillTakesItsPicture)
{
    PN::CorvelTest::AssertionRecorder asserts;
    // Keys count upwards, so storing and releasing one picture tells which key comes next. This
    // holds as long as nothing else is stored in between.
    const int next = PN::StoreImage(PN::image()) + 1;
    PN::ReleaseImage(next - 1);
    EXPECT_TRUE(PN::GetImage(next).IsEmpty());
    EXPECT_EQ(PN::StoreImage(PN::image(Pattern(4, 3), std::string())), next);
    const PN::image stored = PN::GetImage(next);
    ASSERT_FALSE(stored.IsEmpty());
    EXPECT_EQ(Bytes(stored.Picture()), Bytes(Pattern(4, 3)));
    PN::ReleaseImage(next);
    // The one report comes from the early lookup; the later lookup and the release find their key.
    EXPECT_EQ(asserts.Texts().size(), 1u);
}

TEST(ImageStore, SameImageMeansSharedPixelsNotEqualPixels)
{
    const wxImage picture = Pattern(8, 6);
    // Copies of a wxImage share their pixel data, while Copy() duplicates it. So a and b are the
    // same image, and copy is not, although its pixels are equal.
    const PN::image a(picture), b(picture), copy(picture.Copy()), none, alsoNone;
    const struct Case {
        const char* name;
        const PN::image& x;
        const PN::image& y;
        bool same;
    } cases[] = {
        {"two values of one picture", a, b, true},
        {"equal pixels in separate data", a, copy, false},
        {"a picture and none", a, none, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.x.SameImage(c.y), c.same) << c.name;
    EXPECT_TRUE(none.SameImage(alsoNone)) << "neither has pixel data";
    // The picture also goes through a Scheme object and the store and must still share its pixels
    // at the end.
    PN::WithGuile([&] { scm_c_define("a", PN::SchemeResult<PN::image>::Make(a)); });
    EXPECT_EQ(Eval("(let ((k (store-image a))) (let ((back (get-image k))) (release-image k)"
                   " (list (image-same-image a back) (image-same-image a (new-image)))))"),
              "(#t #f)");
}

// The scripts' "get-image" and "store-image": the module's own procedures,
// or wrappers around them as the application scripts define them.
const struct Crossing {
    const char* name;
    // Evaluated in the current module, where these names stay in force until the next case defines
    // them again.
    const char* definitions;
    // Tells whether the picture should come through or be lost to the scripts' error.
    bool arrives;
} kCrossings[] = {
    {"module procedures", "(define get-image (@ (corvel-primitive) get-image))"
                          "(define store-image (@ (corvel-primitive) store-image))", true},
    {"wrapped objects", "(define (get-image k) (vector 'picture ((@ (corvel-primitive) get-image) k)))"
                        "(define (store-image o) ((@ (corvel-primitive) store-image) (vector-ref o 1)))", true},
    {"failing scripts", "(define (get-image k) (error \"no pictures today\"))"
                        "(define (store-image o) (error \"no pictures today\"))", false},
};

TEST(ImageStore, APictureCrossesAndLeavesTheStoreAsItFoundIt)
{
    const wxImage picture = Pattern(12, 9, true);
    for (const Crossing& c : kCrossings) {
        Eval(c.definitions);
        const size_t before = PN::ImageStoreSize();
        PN::CorvelTest::AssertionRecorder asserts;
        PNTest::LogCapture log;
        wxImage back;
        std::string name;
        PN::WithGuile([&] {
            // On the way out the scripts' get-image turns a key into an object, and on the way
            // back store-image turns the object into a key. Both keys are temporary, so the store
            // must have its old size afterwards, even when the scripts fail in between.
            SCM object = PN::ToSCM(std::make_pair(picture, std::string("/cache/cover")));
            scm_c_define("crossed", object);
            back = PN::FromSCM<wxImage>(object, 1, "test");
        });
        EXPECT_EQ(PN::ImageStoreSize(), before) << c.name;
        EXPECT_EQ(back.IsSameAs(picture), c.arrives) << c.name;
        if (c.arrives) {
            EXPECT_TRUE(asserts.Texts().empty()) << c.name;
            // The wrapping scripts put the picture in slot 1 of a vector, so it has to be taken
            // out before the module's own procedure can read it.
            const char* object = std::string(c.name) == "wrapped objects" ? "(vector-ref crossed 1)" : "crossed";
            EXPECT_EQ(Eval(std::string("(image-image-cache-file ") + object + ")"), "\"/cache/cover\"") << c.name;
        } else {
            // A script error does not escape the conversions: the result is an invalid picture and
            // a line in the log.
            EXPECT_FALSE(back.IsOk()) << c.name;
            EXPECT_TRUE(log.Has(PN::LogLevel::Error, "Got an unexpected exception calling")) << c.name;
        }
    }
}

TEST(ImageStore, EncodingsAreReadByFFmpeg)
{
    ASSERT_TRUE(PNTest::HaveTool("ffprobe") && PNTest::HaveTool("ffmpeg"));
    PNTest::ScratchFolder scratch;
    const wxImage picture = Pattern(37, 23);
    PN::WithGuile([&] { scm_c_define("pattern", PN::SchemeResult<PN::image>::Make(PN::image(picture))); });
    const struct Case {
        const char* procedure;
        const char* file;
        bool lossless;
    } cases[] = {
        {"image-image-as-png", "pattern.png", true},
        {"image-image-as-jpg", "pattern.jpg", false},
    };
    for (const Case& c : cases) {
        std::string bytes;
        PN::WithGuile([&] {
            bytes = PN::BytesFromSCM(scm_call_1(scm_variable_ref(scm_c_lookup(c.procedure)),
                                                scm_variable_ref(scm_c_lookup("pattern"))));
        });
        const std::string path = scratch / c.file;
        PNTest::WriteFile(path, bytes);
        const PNTest::ToolResult probe = PNTest::RunTool(
            {"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", path});
        EXPECT_EQ(probe.out, "37,23\n") << c.procedure;
        // JPEG changes the pixels, so for that format the size is all that is compared.
        if (c.lossless) {
            PNTest::ToolOptions quiet;
            quiet.quiet = true;
            const PNTest::ToolResult raw = PNTest::RunToolWith(
                {"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, quiet);
            // Compared inside EXPECT_TRUE so that a failure does not print 37 x 23 x 3 = 2553 raw
            // bytes.
            EXPECT_TRUE(raw.out == Bytes(picture)) << c.procedure << ": the pixels differ";
        }
    }
    PNTest::LogCapture log;
    EXPECT_EQ(Eval("(image-image-as-png (new-image))"), "\"\"");
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "ImageAs(), image failed to save."));
}

TEST(ImageConversions, PixelsAndAlphaSurviveTheToolkitsPicture)
{
    PN::DecodedPicture decoded;
    decoded.width = 3;
    decoded.height = 2;
    // Four bytes a pixel, row by row: pixel (1, 0) holds 5, 6, 7, 8, so its red is 5 and its alpha
    // 8. wxImage keeps alpha in a separate block, so the bytes are split on the way in and
    // interleaved again on the way out.
    decoded.rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 255};
    const wxImage picture = PN::ToWxImage(decoded);
    ASSERT_TRUE(picture.IsOk());
    EXPECT_EQ(picture.GetRed(1, 0), 5);
    EXPECT_EQ(picture.GetAlpha(1, 0), 8);
    EXPECT_EQ(PN::PictureFromWxImage(picture)->rgba, decoded.rgba);

    wxImage masked = Pattern(2, 1);
    masked.SetMaskColour(0, 0, 0); // pixel (0, 0) is black
    const auto fromMasked = PN::PictureFromWxImage(masked);
    // Bytes 3 and 7 are the alphas of the two pixels. The second pixel is (7, 0, 0), which is not
    // the mask colour, so it stays opaque.
    EXPECT_EQ(fromMasked->rgba[3], 0) << "a masked pixel is transparent";
    EXPECT_EQ(fromMasked->rgba[7], 255);
    EXPECT_FALSE(PN::ToWxImage(PN::Image()).IsOk());
    EXPECT_TRUE(PN::ImageFromWxImage(wxImage()).IsNull());
}

// A cover made from a PNG file that ffmpeg writes crosses to the scripts and
// back as the same picture, so it is not taken for changed; edited pixels
// come back as another picture.
TEST(ImageConversions, AProgramImageCrossesToTheScriptsAndBackSharingItsPicture)
{
    PNTest::ScratchFolder scratch;
    const std::string png = scratch / "cover.png";
    // An empty result means the file was made; anything else is shown as the failure.
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x24", "-frames:v",
                                   "1", png}), "");
    const PN::Image cover("image/png", PNTest::ReadFile(png));
    ASSERT_TRUE(cover.IsValid());
    for (const Crossing& c : kCrossings) {
        // The failing scripts return no picture that could be compared.
        if (!c.arrives)
            continue;
        Eval(c.definitions);
        const size_t before = PN::ImageStoreSize();
        PN::Image back;
        PN::WithGuile([&] {
            SCM object = PN::ToSCM(cover);
            scm_c_define("crossed", object);
            back = PN::FromSCM<PN::Image>(object, 1, "test");
        });
        EXPECT_EQ(PN::ImageStoreSize(), before) << c.name;
        EXPECT_FALSE(back.Differs(cover)) << c.name;
        // Asks for the same picture, which is more than equal pixels.
        EXPECT_EQ(back.Picture(), cover.Picture()) << c.name;
        // Its own bytes, not a new encoding of its pixels.
        EXPECT_EQ(back.MimeType(), "image/png") << c.name;
        EXPECT_EQ(back.Encoded(), cover.Encoded()) << c.name;
        const char* object = std::string(c.name) == "wrapped objects" ? "(vector-ref crossed 1)" : "crossed";
        EXPECT_EQ(Eval(std::string("(image-image-cache-file ") + object + ")"), "\"" + cover.CacheFile() + "\"")
            << c.name;
    }

    // One changed pixel is enough to make it another image. The PNG bytes of the cover no longer
    // describe it, so it comes back with a new encoding, as JPEG.
    wxImage edited = PN::ToWxImage(cover).Copy();
    edited.SetRGB(0, 0, 1, 2, 3);
    const PN::Image changed = PN::ImageFromWxImage(edited);
    EXPECT_TRUE(changed.Differs(cover));
    EXPECT_EQ(changed.MimeType(), "image/jpeg");
}

} // namespace
