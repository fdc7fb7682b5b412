// Plug-in editors opened from Scheme in a dialog on an X server of the test's
// own: the view holds the editor's window, resizability answers, and failures
// come back as the scripts' errors.

#include "AudioUnitHost/AudioUnitClasses.h"
#include "AudioUnitHost/support/EditorHarness.h"
#include "AudioUnitHost/support/TestPlugins.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "Procedures/support/ProcedureTesting.h"
#include "Support/RunTool.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/panel.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace PNTest;

namespace {

// Scheme calls the test procedures as free functions that cannot see the fixture, so the dialog's
// content window reaches them through this global. SetUp fills it before a test body runs, and
// nothing here owns it.
wxWindow* gParent = nullptr;
// The way back from Scheme to C++: test_keep_view stores the window here and the test body
// inspects it. SetUp clears it, so a value left by an earlier test cannot pass for a new editor.
// It is a borrowed pointer and is invalid once the window is destroyed.
wxWindow* gEditor = nullptr;

PN::view test_parent_view()
{
    return PN::view(gParent);
}

PN::rect test_rect()
{
    return PN::rect(0, 0, 10, 10);
}

// Returns nothing, so a successful evaluation ends in Scheme's unspecified value. The test
// compares the evaluated text with that value to see that no other result came out.
void test_keep_view(const PN::view& v)
{
    gEditor = v.wx();
}

// An instance whose editor can never be made, as a plug-in without one
// answers: no window.
class NoEditor final : public PN::PluginInterface {
public:
    std::string Name() override { return "No Editor"; }
    PN::PluginRecipe Recipe() override { return {}; }
    PN::PluginInterface* Clone() override { return new NoEditor; }
    // The null window is the answer the failure test is after. The other overrides exist because
    // the interface demands them, and give neutral values.
    wxWindow* InstantiateGUI(wxWindow*) override { return nullptr; }
    bool IsViewResizable() override { return false; }
    bool CanDo(int) override { return true; }
    double Latency() override { return 0; }
    double TailTime() override { return 0; }
    double TimeRatio() override { return 1; }
    std::string GetPreset() override { return {}; }
    void SetPreset(const std::string&) override {}
    int CountFactoryPresets() override { return 0; }
    std::string GetFactoryPreset(int) override { return {}; }
    void SetFactoryPreset(int) override {}
    void SetPitchParam(double) override {}
    void SetRateParam(double) override {}
    bool CanBypass() override { return true; }
    void SetBypass(bool) override {}
    void InitRender(int, double, std::int64_t, PN::RenderInputCallback, void*) override {}
    void FinishRender() override {}
    void Render(int, float*) override {}
};

// Puts the instance into the unit's shared state by calling AudioUnitLoaded directly, so no
// plug-in file is involved. The PluginInterfacePtr takes over the newly allocated object.
PN::audio_unit test_unit_without_editor()
{
    PN::audio_unit unit;
    PN::audio_unit::AudioUnitLoaded(unit.SharedState(), PN::PluginInterfacePtr(new NoEditor));
    return unit;
}

// The cast checks nothing, so F has to match the signature the test library gives the hook,
// parameter for parameter.
template <typename F>
F Hook(const char* name)
{
    return reinterpret_cast<F>(TinyEditorHook(name));
}

// Starts the GUI and registers the Scheme procedures once for the suite, then gives each test a
// fresh dialog. Tests share one top-level Scheme variable, u, which holds the unit under test;
// they run one after another because u, gParent and gEditor are all global.
class Editors : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        guiStarted_ = StartEditorGui();
        if (!guiStarted_)
            return;
        EvalScheme("#t"); // the module first, then the test's own procedures
        static const PN::SchemeProcedure procedures[] = {
            PN_SCHEME_PROCEDURE("test-parent-view", test_parent_view),
            PN_SCHEME_PROCEDURE("test-rect", test_rect),
            PN_SCHEME_PROCEDURE("test-keep-view!", test_keep_view),
            PN_SCHEME_PROCEDURE("test-unit-without-editor", test_unit_without_editor),
        };
        // The lambda needs no capture because the table is a static local, and a capture-free
        // lambda is enough to enter Guile and add the procedures there.
        PN::WithGuile([] { PN::AddSchemeProcedures(procedures); });
    }

    void SetUp() override
    {
        if (!guiStarted_) {
            GTEST_SKIP() << "no X server or GUI toolkit";
        }
        dialog_ = MakeEditorDialog(500, 420);
        gParent = dialog_.content;
        gEditor = nullptr;
    }

    void TearDown() override
    {
        // The top-level variable u would keep the unit reachable beyond the test. Clearing it and
        // collecting garbage lets the unit go while the dialog still exists, which is why this
        // comes before the dialog is destroyed.
        EvalScheme("(set! u #f) (gc)");
        DestroyEditorDialog(dialog_);
        EXPECT_TRUE(PumpUntilSettled());
    }

    // Makes `u`, a unit of the member `classId` of the bundle (VST3), or of
    // the library (VST2, classId empty).
    void MakeUnit(const std::string& path, const std::string& classId)
    {
        const std::string component = "(test-component " + Quoted(path) + (classId.empty() ? " \"VST\")" : " \"VST3\")");
        // With path /x/E.vst3 and class id AB this builds
        // (audio-unit-component-get-member-component (test-component "/x/E.vst3" "VST3") "AB" "V"
        // "N"). With an empty class id the bare (test-component "/x/E.vst3" "VST") is used, since
        // a VST2 library has no member to pick here.
        const std::string member = classId.empty() ? component
                                                    : "(audio-unit-component-get-member-component " + component + " " +
                                                          Quoted(classId) + " \"V\" \"N\")";
        // A top-level define rebinds u when it already exists, so a loop can call this again for
        // its next case.
        EvalScheme("(define u (audio-unit-component-make-audio-unit " + member + "))");
    }

    // Static because SetUpTestSuite runs without a fixture object. When it stays false, SetUp
    // skips the test instead of failing it.
    static bool guiStarted_;
    EditorDialog dialog_;
};

bool Editors::guiStarted_ = false;

TEST_F(Editors, TheViewHoldsTheEditorWindow)
{
    struct Case {
        const char* name;
        std::string path, classId;
        const char* resizable;
    };
    const Case cases[] = {
        {"VST3", TinyEditorBundle(), kTinyEditorSingle, "#f"},
        {"VST2", StandInVST2("Editor"), "", "#f"},
    };
    for (const Case& c : cases) {
        MakeUnit(c.path, c.classId);
        EXPECT_EQ(EvalScheme("(test-keep-view! (audio-unit-make-audio-unit-view u (test-parent-view) (test-rect)))"),
                  "#<unspecified>")
            << c.name;
        // An assertion rather than an expectation, because the lines below dereference the
        // pointer.
        ASSERT_TRUE(gEditor) << c.name;
        EXPECT_EQ(gEditor->GetParent(), dialog_.content) << c.name;
        EXPECT_EQ(EvalScheme("(audio-unit-is-view-resizable u)"), c.resizable) << c.name;
        // On the screen once the editor's window has drawn its white corner.
        gEditor->Move(10, 10);
        // Serves as the row length of the grabbed picture when the pixel offset is worked out
        // below.
        const std::size_t width = gEditor->GetSize().GetWidth();
        EXPECT_TRUE(PumpUntil([&] {
            const std::vector<std::uint8_t> pixels = GrabWindow(gEditor);
            // Byte offset of the pixel at column 5, row 5, with three bytes a pixel. For a window
            // 400 wide that is (5 * 400 + 5) * 3 = 6015, so bytes 6015 to 6017 must be 0xFF. The
            // size check in front of the reads lets an empty or short grab count as not drawn yet,
            // and the pump tries again.
            const std::size_t corner = (5 * width + 5) * 3;
            return pixels.size() > corner + 2 && pixels[corner] == 0xFF && pixels[corner + 1] == 0xFF &&
                   pixels[corner + 2] == 0xFF;
        })) << c.name;
        // Saves a picture for a person to look at when the variable names a folder, for example
        // script-editor-VST3.png. The test's result does not depend on it.
        if (const char* keep = std::getenv("PN_KEEP_SCREENSHOTS"))
            GrabWindow(dialog_.dialog, std::string(keep) + "/script-editor-" + c.name + ".png");
        // The editor goes before the next case makes its own in the same dialog, and the pump lets
        // the window system finish the removal first.
        gEditor->Destroy();
        ASSERT_TRUE(PumpUntilSettled()) << c.name;
    }
}

TEST_F(Editors, FailuresAreTheScriptsErrors)
{
    struct Failed {
        const char* name;
        // Null stands for the scripted VST3 editor, which takes more than one Scheme expression to
        // prepare.
        const char* unit;
        const char* error;
    };
    const Failed failures[] = {
        {"no window", "(test-unit-without-editor)",
         "(error-creating-audio-unit-view \"make-audio-unit-view\" \"could not create audio unit view\" #f)"},
        // The module's views refuse to exist: the loader's failure, as the error wrapper gives it.
        {"no view", nullptr, "(pn-error \"make-audio-unit-view\" \"Couldn't open the VST3 view.\" #f)"},
    };
    for (const Failed& f : failures) {
        if (f.unit) {
            EvalScheme(std::string("(define u ") + f.unit + ")");
        } else {
            MakeUnit(TinyEditorBundle(), kTinyEditorSingle);
            // The scripted answers live in the plug-in library, not in the unit, so they are
            // cleared before the script is set and again after the loop. Without the second reset
            // they could reach later tests.
            Hook<void (*)()>("PNTinyEditorReset")();
            Hook<void (*)(int, int, bool, bool, bool, int, int, int, int)>("PNTinyEditorScript")(
                400, 300, false, false, true, 0, 0, 0, 0);
        }
        // Picks the key and the first three arguments out of the caught error. If the call
        // succeeds, error-of returns the symbol no-error, and taking its car raises an error of
        // its own, so an unexpected success does not pass.
        EXPECT_EQ(EvalScheme("(let ((e (error-of (lambda () (audio-unit-make-audio-unit-view u (test-parent-view) "
                             "(test-rect)))))) (list (car e) (cadr e) (caddr e) (cadddr e)))"),
                  f.error)
            << f.name;
    }
    Hook<void (*)()>("PNTinyEditorReset")();

    // The variable u stays bound after the release, so the calls below reach a unit that has lost
    // its instance and must answer with an error.
    EvalScheme("(audio-unit-audio-unit-release u)");
    struct Case {
        const char* call;
        const char* error;
    };
    const Case cases[] = {
        {"(audio-unit-make-audio-unit-view u (test-parent-view) (test-rect))",
         "(pn-error \"make-audio-unit-view\" \"make-audio-unit-view with invalid view\")"},
        {"(audio-unit-is-view-resizable u)", "(pn-error \"is-view-resizable\" \"is-view-resizable with invalid view\")"},
    };
    // Reads three elements where the loop above reads four, because the errors expected here are
    // compared by key, procedure name and message alone.
    for (const Case& c : cases)
        EXPECT_EQ(EvalScheme(std::string("(let ((e (error-of (lambda () ") + c.call +
                             ")))) (list (car e) (cadr e) (caddr e)))"),
                  c.error)
            << c.call;
}

} // namespace
