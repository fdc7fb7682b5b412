// The tags as text: every line form, and the picture line for a picture
// made by ffmpeg.

#include "MetaData/Image.h"
#include "MetaData/MetaData.h"
#include "MetaData/MetaDataText.h"
#include "MetaData/support/Fixtures.h"
#include "Utils/CacheFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

const char* const NoText = "Title:\t(none)\nAlbum:\t(none)\nArtist:\t(none)\nYear:\t(none)\nGenre:\t(none)\nComments:\t(none)\n";

TEST(MetaDataText, EveryLineForm)
{
    PNTest::ScratchFolder folder;
    PN::SetCacheFolder(folder.Path());
    const std::string png = PNTest::MakePicture(folder / "p.png", "color=c=red:s=8x8");
    struct Case {
        const char* name;
        std::function<void(PN::MetaData&)> change;
        std::string text;
    } cases[] = {
        {"default tags", [](PN::MetaData&) {}, NoText},
        {"title and year",
         [](PN::MetaData& m) {
             m.SetTitle("Nocturne é");
             m.SetYear("1999");
         },
         "Title:\tNocturne é\nAlbum:\t(none)\nArtist:\t(none)\nYear:\t1999\nGenre:\t(none)\nComments:\t(none)\n"},
        {"track and count",
         [](PN::MetaData& m) {
             m.SetTrackNumber(3);
             m.SetTrackCount(12);
         },
         std::string(NoText) + "Track:\t3/12\n"},
        {"track only", [](PN::MetaData& m) { m.SetTrackNumber(7); }, std::string(NoText) + "Track:\t7\n"},
        {"count only", [](PN::MetaData& m) { m.SetTrackCount(12); }, std::string(NoText) + "Track:\t??/12\n"},
        {"picture",
         [&](PN::MetaData& m) { m.SetArtwork(PN::Image("image/png", png)); },
         std::string(NoText) + "Picture: image/png, " + std::to_string(png.size()) + " bytes\n"},
        {"bytes that are no picture", [](PN::MetaData& m) { m.SetArtwork(PN::Image("image/png", "nothing")); }, NoText},
    };
    for (const Case& c : cases) {
        PN::MetaData m;
        c.change(m);
        std::ostringstream out;
        PN::PrintMetaData(out, m);
        EXPECT_EQ(out.str(), c.text) << c.name;
    }
    PN::SetCacheFolder(PN::TempPath());
}

} // namespace
