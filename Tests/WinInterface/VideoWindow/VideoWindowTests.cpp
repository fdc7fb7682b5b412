// The video window beside a real document window, over movies whose every
// second has a colour of its own (ffmpeg makes them): its size and aspect,
// the picture at the cursor before and after an edit, the edit switch's
// tool, closing, and a file that is no movie.

#include "WinInterface/DocumentWindow/support/DocumentWindowFixture.h"

#include "EffectStack/EffectStack.h"
#include "EffectStack/SoundEffect.h"
#include "EffectStack/support/GraphTesting.h"
#include "Engine/DocumentWindowHooks.h"
#include "Engine/WaveViewEngine.h"
#include "FileFormats/Video/support/Movies.h"
#include "InterfaceEngine/CursorPosition.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Win/ScriptWindowHooks.h"
#include "Win/VideoWindow.h"
#include "WinInterface/ToolbarIcons.h"
#include "WinInterface/WinDocument.h"

#include <libguile.h>

#include <wx/toolbar.h>

#include <cmath>
#include <fstream>
#include <functional>

namespace PNTest {
namespace {

class VideoWindowTests : public DocumentWindowTest {
protected:
    void SetUp() override
    {
        DocumentWindowTest::SetUp();
        PN::InstallScriptWindowHooks();
        PN::WithGuile([] {
            scm_c_eval_string("(define transcode-reports '())"
                              "(define (set-transcode-video-pref on) (set! transcode-reports (cons on transcode-reports)))");
        });
    }

    void TearDown() override
    {
        PN::SetDocumentWindowHooks({});
        DocumentWindowTest::TearDown();
    }

    // Six seconds of 320 × 240, turned by `rotation` degrees on display.
    std::string Movie(int rotation = 0)
    {
        const std::string plain = folder_ + "/colours.mp4";
        std::vector<std::string> arguments = ColourPerSecond(6, 10, "320x240");
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p"});
        EXPECT_TRUE(MakeMovie(plain, arguments));
        if (!rotation)
            return plain;
        // The rotation goes in when the stream is copied, as a display matrix.
        const std::string turned = folder_ + "/turned" + std::to_string(rotation) + ".mp4";
        EXPECT_TRUE(MakeMovie(turned, {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(rotation)}));
        return turned;
    }

    PN::VideoDialog* Open(PN::WinDocument* document, const std::string& movie)
    {
        PN::OpenVideoWindow(document->GetID(), movie, document->GetEngine());
        PN::VideoFrame* frame = PN::VideoFrame::For(document->GetID());
        return frame ? dynamic_cast<PN::VideoDialog*>(frame->GetParent()) : nullptr;
    }

    // The colour in the middle of the picture shown, as bits: 1 red, 2 green, 4 blue.
    static int ColourShown(PN::VideoDialog* dialog)
    {
        const wxImage& image = dialog->Frame()->Image();
        if (!image.IsOk())
            return -1;
        const int x = image.GetWidth() / 2, y = image.GetHeight() / 2;
        return (image.GetRed(x, y) > 128 ? 1 : 0) | (image.GetGreen(x, y) > 128 ? 2 : 0) |
               (image.GetBlue(x, y) > 128 ? 4 : 0);
    }

    // Pictures arrive through calls posted to the main run loop.
    bool WaitFor(const std::function<bool()>& done) { return PumpUntil(done, std::chrono::seconds(60)); }

    bool WaitForColour(PN::VideoDialog* dialog, int colour)
    {
        return WaitFor([&] { return ColourShown(dialog) == colour; });
    }

    static void MoveCursor(PN::WaveViewEngine* engine, double seconds)
    {
        engine->SetCursorPosition(PN::CursorPosition(PN::SampleTime(seconds * 48000), {0, 1}));
    }

    static wxImage ToolPicture(PN::VideoDialog* dialog)
    {
        const wxBitmapBundle& bundle = dialog->EditTool()->GetNormalBitmapBundle();
        return bundle.GetBitmap(bundle.GetDefaultSize()).ConvertToImage();
    }

    static wxImage Icon(const std::string& name)
    {
        wxBitmapBundle bundle;
        PN::LoadToolbarBitmaps(name, bundle);
        return bundle.GetBitmap(bundle.GetDefaultSize()).ConvertToImage();
    }

    static bool SamePicture(const wxImage& a, const wxImage& b)
    {
        return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
               std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
    }
};

TEST_F(VideoWindowTests, OpensAtFourHundredSquareAndTakesTheMoviesAspect)
{
    struct Case {
        int rotation;
        double aspect;
        bool portrait;
    };
    const Case cases[] = {{0, 320.0 / 240.0, false}, {90, 240.0 / 320.0, true}};
    for (const Case& c : cases) {
        PN::WinDocument* document = OpenTone(6.0);
        ASSERT_NE(document, nullptr);
        PN::VideoDialog* dialog = Open(document, Movie(c.rotation));
        ASSERT_NE(dialog, nullptr) << c.rotation;
        EXPECT_EQ(dialog->GetTitle(), "Video");
        EXPECT_EQ(dialog->GetSize(), wxSize(400, 400)) << c.rotation;
        MoveCursor(document->GetEngine(), 1.5);
        ASSERT_TRUE(WaitForColour(dialog, 1)) << c.rotation;
        EXPECT_DOUBLE_EQ(dialog->Aspect(), c.aspect) << c.rotation;
        // Resized to the ratio, which its own resizing does not undo. The
        // display applies sizes when it gets to them: wait for it.
        EXPECT_TRUE(WaitFor([&] {
            const wxSize client = dialog->GetClientSize();
            return client != wxSize(400, 400) && std::abs(client.x / double(client.y) - c.aspect) < 0.01;
        })) << c.rotation << ": client " << dialog->GetClientSize().x << " x " << dialog->GetClientSize().y;
        const wxImage& image = dialog->Frame()->Image();
        EXPECT_EQ(image.GetHeight() > image.GetWidth(), c.portrait) << c.rotation;
        // The close box: the window goes, and with it the registry entry.
        dialog->Close();
        EXPECT_TRUE(WaitFor([&] { return !PN::IsVideoWindowOpen(document->GetID()); }));
        Close(document);
    }
}

TEST_F(VideoWindowTests, ThePictureFollowsTheCursorBeforeOrAfterTheEdits)
{
    PN::WinDocument* document = OpenTone(6.0);
    ASSERT_NE(document, nullptr);
    PN::WaveViewEngine* engine = document->GetEngine();
    PN::VideoDialog* dialog = Open(document, Movie());
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->EditTool(), nullptr);
    PN::SetVideoTranscode(document->GetID(), false);
    EXPECT_TRUE(SamePicture(ToolPicture(dialog), Icon("video")));

    struct Step {
        const char* name;
        double seconds;
        int colour;
    };
    for (const Step& s : {Step{"second 2", 2.5, 2}, Step{"second 4", 4.2, 4}, Step{"second 3", 3.1, 3}}) {
        MoveCursor(engine, s.seconds);
        EXPECT_TRUE(WaitForColour(dialog, s.colour)) << s.name;
    }

    // The first second cut: off, the same time of the movie; on, one second later.
    engine->AddEffect(boost::make_shared<PN::Testing::CutNode>(engine->GetEffectStack()->CurrentEffect(),
                                                               PN::Range{0, 48000}),
                      false);
    MoveCursor(engine, 1.5);
    EXPECT_TRUE(WaitForColour(dialog, 1)) << "switch off";
    PN::SetVideoTranscode(document->GetID(), true);
    EXPECT_TRUE(engine->GetTranscodeVideo());
    EXPECT_TRUE(WaitForColour(dialog, 2)) << "switch on";
    EXPECT_TRUE(SamePicture(ToolPicture(dialog), Icon("video-edit")));
    dialog->ToggleTranscode();
    EXPECT_FALSE(engine->GetTranscodeVideo());
    EXPECT_TRUE(WaitForColour(dialog, 1)) << "switched off by the tool";
    EXPECT_TRUE(SamePicture(ToolPicture(dialog), Icon("video")));
    PN::WithGuile([] {
        EXPECT_TRUE(scm_is_true(scm_equal_p(scm_c_eval_string("transcode-reports"),
                                            scm_c_eval_string("'(#f #t #f)"))));
    });

    // The engine closes it when the document goes.
    PN::CloseVideoWindow(document->GetID());
    EXPECT_TRUE(WaitFor([&] { return !PN::IsVideoWindowOpen(document->GetID()); }));
}

TEST_F(VideoWindowTests, AFileThatIsNoMovieLeavesNoWindow)
{
    PN::WinDocument* document = New();
    const std::string text = folder_ + "/not-a-movie.mp4";
    std::ofstream(text) << "just words";
    EXPECT_ANY_THROW(PN::OpenVideoWindow(document->GetID(), text, document->GetEngine()));
    EXPECT_ANY_THROW(PN::OpenVideoWindow(document->GetID(), folder_ + "/missing.mp4", document->GetEngine()));
    EXPECT_FALSE(PN::IsVideoWindowOpen(document->GetID()));
    ASSERT_TRUE(PumpUntilSettled());
    wxWindow* frame = FrameOf(document);
    for (wxWindow* child : frame->GetChildren())
        EXPECT_EQ(dynamic_cast<PN::VideoDialog*>(child), nullptr) << "a partly made window remains";
}

} // namespace
} // namespace PNTest
