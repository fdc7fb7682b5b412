// The text-script and video window procedures, called from Scheme beside
// real document windows: windows kept under the number the script gave (0
// included), the script file or the clipboard as the text, the movie's
// transcode switch, closing, a file that is no movie, and numbers that name
// no document.

#include "WinInterface/DocumentWindow/support/DocumentWindowFixture.h"

#include "Engine/DocumentWindowHooks.h"
#include "FileFormats/Video/support/Movies.h"
#include "SchemeFunctions/SavingProcedures.h"
#include "Support/SchemeEval.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Win/ScriptWindowHooks.h"
#include "Win/TextScriptWindow.h"
#include "Win/VideoWindow.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/WinDocument.h"

#include <libguile.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>


namespace PNTest {
namespace {

// Each fragment is evaluated with the movie procedures registered, and the value comes back as
// text, so the tests compare against strings such as "#t" and "none".
std::string Eval(const std::string& code)
{
    return EvalWithPrimitives(code, PN::RegisterMovieSchemeProcedures);
}

// Nothing is escaped, so the text must hold no quote or backslash; otherwise the Scheme literal
// built from it would end early or change.
std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The placeholder for an absent window makes a failed comparison readable, where following the
// null pointer would end the whole run.
std::string ScriptText(int number)
{
    PN::MyRichText* script = PN::MyRichText::For(number);
    return script ? wxString(script->Text()).utf8_string() : "(no window)";
}

class ScriptWindowProcedures : public DocumentWindowTest {
protected:
    void SetUp() override
    {
        DocumentWindowTest::SetUp();
        PN::InstallScriptWindowHooks();
        PN::WithGuile([] {
            // Scheme definitions the window code can call. Both lists grow at the front: assoc
            // therefore finds the frame saved last for a key, or gives #f when none was saved, and
            // the car of transcode-reports is the latest report.
            scm_c_eval_string(
                "(define saved-frames '())"
                "(define (get-default-window-frame key) (let ((f (assoc key saved-frames))) (if f (cdr f) #f)))"
                "(define (set-default-window-frame key . frame) (set! saved-frames (acons key frame saved-frames)))"
                "(define (should-auto-scroll-script) #t)"
                "(define transcode-reports '())"
                "(define (set-transcode-video-pref on) (set! transcode-reports (cons on transcode-reports)))");
        });
        // A void procedure's value shows as `none`, an error as (error key . message).
        Eval("(define (result-of thunk)"
             "  (catch #t (lambda () (let ((v (thunk))) (if (unspecified? v) 'none v)))"
             "    (lambda (key proc message . rest) (list 'error key message))))");
    }

    void TearDown() override
    {
        // Empty hooks replace those put in by SetUp while the base fixture is still standing, so
        // they don't stay in place for later tests.
        PN::SetDocumentWindowHooks({});
        DocumentWindowTest::TearDown();
    }

    // A current document with a window, and its number as Scheme text.
    PN::WinDocument* OpenCurrent(std::string& number)
    {
        // On a null document the number is left untouched, so a test has to assert the result
        // before building any call from it.
        PN::WinDocument* document = OpenTone(3);
        if (document) {
            // Without a current document, the number 0 in a script would have nothing to refer to.
            PN::SetCurrentDocument(document->GetID());
            number = std::to_string(document->GetID());
        }
        return document;
    }
};

TEST_F(ScriptWindowProcedures, TextScriptsOpenUnderTheNumberGivenFromAFileOrTheClipboard)
{
    std::string number;
    ASSERT_NE(OpenCurrent(number), nullptr);
    const std::string path = folder_ + "/script.txt";
    WriteFile(path, "Harbour at dawn,\nthe boats come in.");

    Eval("(show-text-script 0 " + Quoted(path) + ")");
    EXPECT_EQ(Eval("(is-text-script-open 0)"), "#t");
    EXPECT_EQ(Eval("(is-text-script-open " + number + ")"), "#f") << "0 is kept as given, not as the document's number";
    EXPECT_EQ(ScriptText(0), "Harbour at dawn,\nthe boats come in.");
    // An error would come back from result-of as a list, so "none" shows that focusing found the
    // window and raised nothing.
    EXPECT_EQ(Eval("(result-of (lambda () (focus-text-script 0)))"), "none");

    {
        // The locker holds the clipboard open for this block only. It must be closed again before
        // the script procedure below opens it to read the text.
        wxClipboardLocker locker;
        ASSERT_FALSE(!locker);
        // The clipboard takes ownership of the data object, so it is not deleted here.
        wxTheClipboard->SetData(new wxTextDataObject("Copied lines"));
    }
    Eval("(show-text-script-from-clipboard " + number + ")");
    EXPECT_EQ(Eval("(is-text-script-open " + number + ")"), "#t");
    EXPECT_EQ(ScriptText(std::stoi(number)), "Copied lines");
    EXPECT_TRUE(PumpUntilSettled());
}

TEST_F(ScriptWindowProcedures, VideoWindowsOpenSwitchTranscodingAndClose)
{
    std::string number;
    PN::WinDocument* document = OpenCurrent(number);
    ASSERT_NE(document, nullptr);
    const std::string movie = folder_ + "/colours.mp4";
    std::vector<std::string> arguments = ColourPerSecond(3, 10, "320x240");
    // The encoder options are appended because they belong to the output and must follow the
    // arguments describing the source.
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(MakeMovie(movie, arguments));
    const std::string text = folder_ + "/text.mp4";
    // The name ends in .mp4 like the real movie's, so only the content can cause the refusal.
    WriteFile(text, "not a movie at all\n");

    // A file that is no movie is the script's error and leaves no window.
    const std::string failed = Eval("(result-of (lambda () (open-video-file " + number + " " + Quoted(text) + ")))");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: the error key is fixed, the message is left open.
    EXPECT_EQ(failed.rfind("(error pn-error ", 0), 0u) << failed;
    EXPECT_EQ(Eval("(is-video-file-open " + number + ")"), "#f");

    struct Case {
        const char* name;
        std::string given;   // the number the script passes
        std::string another; // a number under which no window is open
    } cases[] = {
        {"the document's number", number, "0"},
        {"0 for the current document", "0", number},
    };
    // The rows swap their numbers, so the second round needs the window of the first to be gone.
    // With document 1, round one opens under 1 and expects 0 closed; round two opens under 0 and
    // expects 1 closed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Eval("(result-of (lambda () (open-video-file " + c.given + " " + Quoted(movie) + ")))"), "none");
        EXPECT_EQ(Eval("(is-video-file-open " + c.given + ")"), "#t");
        EXPECT_EQ(Eval("(is-video-file-open " + c.another + ")"), "#f");
        // Whatever the switch was at first, going from #t to #f is a real change, so a setter that
        // did nothing would be caught.
        for (const char* on : {"#t", "#f"}) {
            Eval("(video-set-transcode " + c.given + " " + on + ")");
            // Read through the document's own number even when it was set through 0: both must
            // reach the same document's switch.
            EXPECT_EQ(Eval("(video-transcode " + number + ")"), on);
            EXPECT_EQ(Eval("(car transcode-reports)"), on);
        }
        // Another number's window is not closed.
        Eval("(close-video-file " + c.another + ")");
        // Closing completes through events, so they are run first; otherwise a window wrongly told
        // to close could still count as open in the next check.
        ASSERT_TRUE(PumpUntilSettled());
        EXPECT_EQ(Eval("(is-video-file-open " + c.given + ")"), "#t");
        Eval("(close-video-file " + c.given + ")");
        // The window's close handler takes it down from the toolkit's events.
        const auto closed = [&] { return Eval("(is-video-file-open " + c.given + ")") == "#f"; };
        EXPECT_TRUE(PumpUntil(closed, std::chrono::seconds(60)));
    }
}

TEST_F(ScriptWindowProcedures, ANumberThatNamesNoDocumentDoesNothing)
{
    std::string number;
    // A document is open and current here, so the results also show that an unknown number does
    // not fall back to it.
    ASSERT_NE(OpenCurrent(number), nullptr);
    // This file is never created. The open call must still answer "none", although a bad file
    // under a real document's number raises pn-error.
    const std::string path = Quoted(folder_ + "/missing.txt");
    // An error left by an earlier test would otherwise show up in the row that expects #f.
    Eval("(clear-last-frame-stitcher-error)");
    struct Case {
        std::string call;
        const char* result;
    } cases[] = {
        {"(show-text-script 999 " + path + ")", "none"},
        {"(show-text-script-from-clipboard 999)", "none"},
        {"(is-text-script-open 999)", "#f"},
        {"(focus-text-script 999)", "none"},
        {"(open-video-file 999 " + path + ")", "none"},
        {"(close-video-file 999)", "none"},
        {"(is-video-file-open 999)", "#f"},
        {"(video-set-transcode 999 #t)", "none"},
        {"(original-movie-path 999)", "#f"},
        {"(link-video-file 999 " + path + ")", "none"},
        {"(has-video-linked 999)", "#f"},
        {"(video-transcode 999)", "#f"},
        {"(get-video-codec 999)", "#f"},
        {"(last-frame-stitcher-error)", "#f"},
        {"(clear-last-frame-stitcher-error)", "none"},
    };
    // The order of the rows matters at the end: the last error is read after the calls that might
    // have set it and before the row that clears it.
    for (const Case& c : cases)
        EXPECT_EQ(Eval("(result-of (lambda () " + c.call + "))"), c.result) << c.call;
}

} // namespace
} // namespace PNTest
