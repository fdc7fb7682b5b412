// Key capture end to end: keys sent with xdotool to a focused text field,
// taken by the application's filter and handed to a Scheme procedure, or
// passed on to the field.

#include "Corvel/KeyCapture.h"
#include "Corvel/support/CorvelHarness.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using PN::CorvelTest::PumpUntil;

// One call of the scripts' procedure. The defaulted comparison checks text and flags together, so
// a test can compare a whole call with a single EXPECT_EQ.
struct Captured {
    std::string text;
    std::vector<bool> flags;
    bool operator==(const Captured&) const = default;
};

// Used by gtest when a comparison fails. The expected texts are mostly control characters and
// multi-byte UTF-8, so every byte is written in hex: "\r" appears as \xd.
std::ostream& operator<<(std::ostream& out, const Captured& c)
{
    out << "\"";
    // As unsigned char, the byte 0xEF prints as ef; a signed char would be widened to a negative
    // int and print as ffffffef.
    for (unsigned char byte : c.text)
        out << "\\x" << std::hex << int(byte) << std::dec;
    out << "\" (";
    for (bool f : c.flags)
        out << (f ? " #t" : " #f");
    return out << " )";
}

// What the scripts' procedure received, oldest first.
std::vector<Captured> CapturedKeys()
{
    std::vector<Captured> keys;
    PN::WithGuile([&] {
        // The scripts cons each new key onto the front, so the list is reversed first. scm_reverse
        // builds a new list and leaves the variable as it was; an empty list gives an empty
        // vector.
        for (SCM l = scm_reverse(PN::LookupSCMValue("captured-keys")); scm_is_pair(l); l = scm_cdr(l)) {
            SCM entry = scm_car(l);
            keys.push_back({PN::FromSCM<std::string>(scm_car(entry)), PN::FromSCM<std::vector<bool>>(scm_cdr(entry))});
        }
    });
    return keys;
}

// Gives each test a shown frame whose text field has the focus. A pressed key shows up in the
// Scheme list captured-keys, in fieldKeys_, or for a chord in both.
class KeyCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PNTest::HaveTool("xdotool"));
        // Scheme definitions outlive a test, so the list is emptied here; otherwise
        // OffSwallowsNothing could find keys of a test that ran before it.
        PN::EvalSchemeString("(define captured-keys '())");
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN key capture test", wxPoint(40, 40), wxSize(420, 160));
        field_ = new wxTextCtrl(frame_, wxID_ANY, "", wxPoint(10, 10), wxSize(380, 30));
        // Notes the key and then skips the event. Without Skip the text control would never insert
        // the character, and the checks of GetValue would fail.
        field_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
            fieldKeys_.push_back(e.GetKeyCode());
            e.Skip();
        });
        frame_->Show();
        std::string window;
        ASSERT_TRUE(PumpUntil(
            [&] {
                // Asked again on each turn of the pump, as the X server may list the window only
                // some time after Show. The pattern is anchored so that only this exact title
                // matches.
                window = PNTest::RunTool({"xdotool", "search", "--onlyvisible", "--name", "^PN key capture test$"}).out;
                return !window.empty();
            },
            std::chrono::seconds(10)));
        window_ = window.substr(0, window.find('\n'));
        // Press names no window, so xdotool's keys go wherever the X focus is. The frame needs
        // that focus first, then the field needs the toolkit's focus inside it.
        ASSERT_EQ(PNTest::RunTool({"xdotool", "windowfocus", "--sync", window_}).exitCode, 0);
        field_->SetFocus();
        ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == field_; }, std::chrono::seconds(10)));
    }

    void TearDown() override
    {
        // Runs even when a test stopped at a failed assertion with capture still on, so the next
        // test starts with it off.
        PN::EvalSchemeString("(disable-key-capture)");
        frame_->Destroy();
        EXPECT_TRUE(PN::CorvelTest::PumpUntilDestroyed(frame_));
    }

    // Sends the key and waits until the field or the scripts received something.
    void Press(const std::string& keys)
    {
        const size_t capturedBefore = CapturedKeys().size();
        const size_t seenBefore = fieldKeys_.size();
        ASSERT_EQ(PNTest::RunTool({"xdotool", "key", "--clearmodifiers", keys}).exitCode, 0) << keys;
        // Either side growing ends the wait. For "ctrl+a" the Control press alone can do that
        // before the A is handled, which is why the events are left to settle afterwards.
        ASSERT_TRUE(PumpUntil([&] { return CapturedKeys().size() > capturedBefore || fieldKeys_.size() > seenBefore; },
                              std::chrono::seconds(10)))
            << keys << " reached neither the scripts nor the field";
        // Releases and characters that follow the press.
        ASSERT_TRUE(PN::CorvelTest::PumpUntilSettled()) << keys;
    }

    void Screenshot(const char* name)
    {
        const char* folder = std::getenv("PN_SCREENSHOT_DIR");
        if (!folder)
            return;
        wxScreenDC screen;
        const wxRect area = frame_->GetScreenRect();
        // Leaves a margin of 40 pixels on every side: a frame of 420 by 160 gives a picture of 500
        // by 240, copied from 40 pixels left of and above the frame.
        wxBitmap bitmap(area.width + 80, area.height + 80);
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, bitmap.GetWidth(), bitmap.GetHeight(), &screen, area.x - 40, area.y - 40);
        // The bitmap must be released from the device context before it is used elsewhere, here by
        // SaveFile.
        memory.SelectObject(wxNullBitmap);
        wxInitAllImageHandlers();
        bitmap.SaveFile(std::string(folder) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    }

    wxFrame* frame_ = nullptr;
    wxTextCtrl* field_ = nullptr;
    std::string window_;
    std::vector<int> fieldKeys_;
};

// Four flags come with every key. In the chord cases below Shift sets the second and Control the
// fourth.
const std::vector<bool> kNoFlags = {false, false, false, false};

TEST_F(KeyCapture, OffSwallowsNothing)
{
    EXPECT_FALSE(PN::IsKeyCaptureEnabled());
    for (const char* key : {"a", "b", "BackSpace", "c", "Return"})
        Press(key);
    // BackSpace removed the b, and Return added nothing to the single-line field.
    EXPECT_EQ(field_->GetValue(), "ac");
    EXPECT_TRUE(CapturedKeys().empty());
    Screenshot("key-capture-off");
}

TEST_F(KeyCapture, OnTheScriptsReceiveKeyTexts)
{
    PN::EvalSchemeString(
        "(enable-key-capture (lambda (text flags) (set! captured-keys (cons (cons text flags) captured-keys))))");
    ASSERT_TRUE(PN::IsKeyCaptureEnabled());
    // The arrow and function keys are expected as private-use characters in UTF-8: EF 9C 80 is
    // U+F700 for Up, EF 9C 84 is U+F704 for F1. Control with a gives a capital "A" and the flag,
    // not the control character 0x01.
    const struct Case {
        const char* keys;
        Captured expected;
    } cases[] = {
        {"BackSpace", {"\x7f", kNoFlags}},
        {"Delete", {"\x7f", kNoFlags}},
        {"KP_Enter", {"\x03", kNoFlags}},
        {"Return", {"\r", kNoFlags}},
        {"Up", {"\xEF\x9C\x80", kNoFlags}},
        {"Down", {"\xEF\x9C\x81", kNoFlags}},
        {"Left", {"\xEF\x9C\x82", kNoFlags}},
        {"Right", {"\xEF\x9C\x83", kNoFlags}},
        {"F1", {"\xEF\x9C\x84", kNoFlags}},
        {"Escape", {"\x1b", kNoFlags}},
        {"ctrl+a", {"A", {false, false, false, true}}},
        {"shift+Tab", {"\t", {false, true, false, false}}},
    };
    for (const auto& c : cases) {
        const size_t before = CapturedKeys().size();
        Press(c.keys);
        const auto keys = CapturedKeys();
        // Exactly one call per press: a repeat, or a separate call for the chord's modifier, would
        // make the count too high.
        ASSERT_EQ(keys.size(), before + 1) << c.keys;
        EXPECT_EQ(keys.back(), c.expected) << c.keys;
    }
    // The modifiers of the chords (Control, Shift) reach it: they have no text.
    for (int code : fieldKeys_)
        EXPECT_TRUE(code == WXK_CONTROL || code == WXK_SHIFT || code == WXK_RAW_CONTROL)
            << "key code " << code << " was captured and still reached the field";
    EXPECT_EQ(field_->GetValue(), "");

    // Keys with no text of their own and no printable character reach the field.
    for (const char* key : {"Insert", "Shift_L"}) {
        const size_t before = CapturedKeys().size();
        const size_t seen = fieldKeys_.size();
        Press(key);
        EXPECT_EQ(CapturedKeys().size(), before) << key;
        EXPECT_GT(fieldKeys_.size(), seen) << key;
    }
    Screenshot("key-capture-on");

    PN::EvalSchemeString("(disable-key-capture)");
    EXPECT_FALSE(PN::IsKeyCaptureEnabled());
    Press("z");
    EXPECT_EQ(field_->GetValue(), "z");
}

TEST(KeyCaptureText, KeysSentAsCodes)
{
    // The character wins over the key code where there is one: 'A' with 'a' gives "a". An empty
    // text means there is nothing to hand over, as for Insert, which the test above sees arriving
    // in the field.
    const struct Case {
        int code;
        char32_t unicode;
        const char* text;
    } cases[] = {
        {355, 0, "\xEF\x9C\x93"}, // F16
        {356, 0, ""},             // F17: no entry, no character
        {313, 0, "\xEF\x9C\xA9"}, // Home
        {312, 0, "\xEF\x9C\xAB"}, // End
        {366, 0, "\xEF\x9C\xAC"}, // Page Up
        {367, 0, "\xEF\x9C\xAD"}, // Page Down
        {323, 0, "\xEF\x9D\x86"}, // Help
        {369, 0, "\x19"},         // keypad Tab
        {322, 0, ""},             // Insert
        {'A', 1, ""},             // a control character
        {'A', 'a', "a"},
        {233, 0xE9, "\xC3\xA9"},
        {0, 0x1F600, "\xF0\x9F\x98\x80"},
        {0, 0xD800, ""},          // a lone surrogate is no character
    };
    for (const auto& c : cases)
        EXPECT_EQ(PN::KeyCaptureText(c.code, c.unicode), c.text) << "key code " << c.code;
}

} // namespace
