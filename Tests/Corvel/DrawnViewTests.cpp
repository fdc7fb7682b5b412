// The paste and fade diagrams: their settings as the scripts send them, the
// fade curves' values, and the fade curve as it appears on screen.

#include "Corvel/Windows/DrawnViews.h"
#include "Corvel/Windows/FadeCurve.h"
#include "Corvel/support/CorvelHarness.h"
#include "Support/RunTool.h"
#include "Utils/Gui/ImageHandlers.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/settings.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>

namespace {

// The text is Scheme source for an association list. A view that is not a paste diagram is taken
// to be a fade curve without a check, so pass no other kind.
void Set(wxWindow* view, const std::string& alist)
{
    PN::WithGuile([&] {
        SCM settings = scm_c_eval_string(alist.c_str());
        if (auto* paste = dynamic_cast<PN::SpecialPasteView*>(view))
            paste->SetSettings(settings);
        else
            static_cast<PN::FadeCurveView*>(view)->SetSettings(settings);
    });
}

class Drawn : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN drawn views", wxPoint(30, 30), wxSize(400, 300));
        panel_ = new wxPanel(frame_);
    }
    void TearDown() override
    {
        frame_->Destroy();
        EXPECT_TRUE(PN::CorvelTest::PumpUntilDestroyed(frame_));
    }
    wxFrame* frame_ = nullptr;
    wxPanel* panel_ = nullptr;
};

TEST_F(Drawn, PasteSettingsAreNormalisedForTheDiagram)
{
    struct Case {
        // Percentages beyond the ends count as the ends: 150 gives 1 and -10 gives 0. In between
        // the scale is not a plain division by 100, as 50 gives 0.6.
        double percent, fadingTime;
    } times[] = {{0, 0}, {100, 1}, {50, 0.6}, {150, 1}, {-10, 0}};
    auto* view = new PN::SpecialPasteView(panel_);
    for (const Case& c : times) {
        Set(view, "'((fading-time . " + std::to_string(c.percent) + "))");
        EXPECT_DOUBLE_EQ(view->FadingTime(), c.fadingTime) << c.percent << " %";
    }
    struct Level {
        const char* decibels;
        // A level of 1 needs exactly 0 dB here; 3 dB comes out as 0.8, not above 1. Both -24 and
        // -30 give 0.2, while -100 drops to 0.
        double level;
    } levels[] = {{"0", 1}, {"3", 0.8}, {"-12", 0.5}, {"-30", 0.2}, {"-100", 0}, {"-24", 0.2}};
    for (const Level& c : levels) {
        Set(view, std::string("'((doc-attenuation . ") + c.decibels + "))");
        EXPECT_NEAR(view->DocumentLevel(), c.level, 1e-12) << c.decibels << " dB";
    }
    struct Flags {
        const char* settings;
        // Asking for a cross-fade is not enough: the first list does so, but inserts and has the
        // clip's fade off, and gets none. The 1 in the second list counts as true, since in Scheme
        // everything but #f does.
        bool insert, crossFade;
    } flags[] = {
        {"'((action . insert) (fade-doc . #t) (fade-clip . #f) (cross-fade . #t))", true, false},
        {"'((action . mix) (fade-doc . #t) (fade-clip . 1) (cross-fade . #t))", false, true},
    };
    for (const Flags& c : flags) {
        Set(view, c.settings);
        EXPECT_EQ(view->Insert(), c.insert) << c.settings;
        EXPECT_EQ(view->CrossFade(), c.crossFade) << c.settings;
    }
    EXPECT_EQ(view->GetSize(), wxSize(168, 24));
}

TEST_F(Drawn, AWrongTypedSettingIsASchemeError)
{
    auto* view = new PN::FadeCurveView(panel_);
    bool raised = false;
    // Through the conversion the settings call uses: a string for a real.
    PN::WithGuile([&] {
        // Catching with #t as the key takes any Scheme error. The body returns #f when nothing is
        // raised and the handler returns #t, so the result tells which of the two ran.
        SCM result = scm_internal_catch(
            SCM_BOOL_T,
            [](void* data) -> SCM {
                static_cast<PN::FadeCurveView*>(data)->SetSettings(scm_c_eval_string("'((exponent . \"two\"))"));
                return SCM_BOOL_F;
            },
            view, [](void*, SCM, SCM) { return SCM_BOOL_T; }, nullptr);
        raised = scm_is_true(result);
    });
    EXPECT_TRUE(raised);
    // The refused value leaves the exponent as it was.
    EXPECT_EQ(view->Exponent(), 2.0);
}

TEST(FadeCurve, ValuesFollowTheNamedCurve)
{
    struct Case {
        const char* curve;
        // The power curve takes the root, 0.5 ^ (1/2), and the exponential one the power, 0.5 ^ 2
        // = 0.25; with exponent -1 the latter gives x itself. For decibels the exponent is the
        // level at the start: -60 at the halfway point is -30 dB, and 0 or 3 gives a flat 1.
        // Linear from 1 to 0 at 0.3 is 0.7, and an unknown name is treated as linear.
        double x, start, end, exponent, value;
    } cases[] = {
        {"power", 0.5, 0, 1, 2, std::sqrt(0.5)},
        {"decibels", 0, 0, 1, 0, 1},
        {"decibels", 0.5, 0, 1, 3, 1},
        {"decibels", 0.5, 0, 1, -60, std::pow(10.0, -30.0 / 20)},
        {"decibels", 0, 0, 1, -60, 0.001},
        {"s-curve", 0.25, 0, 1, 2, (1 - std::cos(M_PI / 4)) / 2},
        {"exponential", 0.5, 0, 1, 2, 0.25},
        {"exponential", 0.5, 0, 1, -1, 0.5},
        {"linear", 0.3, 1, 0, 2, 0.7},
        {"anything else", 0.3, 0, 1, 2, 0.3},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(PN::FadeCurveValue(c.curve, c.x, c.start, c.end, c.exponent), c.value, 1e-12)
            << c.curve << " at " << c.x << " exponent " << c.exponent;
}

int Distance(const wxColour& a, unsigned char r, unsigned char g, unsigned char b)
{
    return std::abs(a.Red() - r) + std::abs(a.Green() - g) + std::abs(a.Blue() - b);
}

// The curve on screen passes within a pixel of each computed point.
TEST_F(Drawn, TheFadeCurveIsDrawnThroughItsPoints)
{
    auto* view = new PN::FadeCurveView(panel_);
    view->SetPosition(wxPoint(20, 20));
    Set(view, "'((curve . \"power\") (fade-in . #t))");
    frame_->Show();
    frame_->Raise();
    // The picture is taken from the real screen, so the window has to be there and painted first.
    ASSERT_TRUE(PN::CorvelTest::PumpUntilDrawn(frame_)) << "the window was never drawn";
    view->Update();

    const char* keep = std::getenv("PN_SCREENSHOT_DIR");
    // Without a folder to keep it in, the picture goes to the temporary one under the process id,
    // so that parallel runs do not overwrite each other's, and it is removed once loaded.
    const std::string shot = keep ? std::string(keep) + "/corvel-fade-curve.png"
                                  : (std::filesystem::temp_directory_path() /
                                     ("pn-fade-curve-" + std::to_string(getpid()) + ".png")).string();
    // The root window is the whole screen, so screen coordinates can be used directly as pixel
    // positions in the picture.
    PNTest::RunTool({"import", "-window", "root", shot});
    PN::EnsurePNGHandler();
    wxImage image(shot, wxBITMAP_TYPE_PNG);
    if (!keep)
        std::filesystem::remove(shot);
    ASSERT_TRUE(image.IsOk());
    const wxPoint origin = view->GetScreenPosition();
    const wxColour line = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    const wxColour inside = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    int missed = 0;
    for (const wxPoint2DDouble& p : view->CurvePoints()) {
        bool found = false;
        // Looks at the 3 x 3 pixels around the rounded point and stops at the first match.
        for (int dx = -1; dx <= 1 && !found; ++dx)
            for (int dy = -1; dy <= 1 && !found; ++dy) {
                const int x = origin.x + int(std::lround(p.m_x)) + dx, y = origin.y + int(std::lround(p.m_y)) + dy;
                const unsigned char r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
                // Smoothing blends the line with its background, so an exact colour is not asked
                // for; being nearer to the line's colour than to the background's is enough.
                found = Distance(line, r, g, b) < Distance(inside, r, g, b);
            }
        if (!found)
            ++missed;
    }
    EXPECT_EQ(missed, 0) << "of 65 points";
}

} // namespace
