/*
 * Turns a shortcut text into an accelerator entry: the modifiers come from substring searches over
 * the whole text, the key from what follows the last dash, first as a name in the table and
 * otherwise as a character code.
 */
#include "Utils/Gui/ParseShortcut.h"

#include <wx/defs.h>

#include <iterator>

namespace PN {
namespace {

struct KeyName {
    const char* name;
    int code;
};

// Searched in order; the first exact match wins.
constexpr KeyName kKeyNames[] = {
    {"Enter", WXK_NUMPAD_ENTER}, {"Tab", WXK_TAB},     {"Return", WXK_RETURN}, {"Escape", WXK_ESCAPE},
    {"Backspace", WXK_BACK},     {"Suppr", WXK_DELETE}, {"Space", WXK_SPACE},  {"Up", WXK_UP},
    {"Down", WXK_DOWN},          {"Left", WXK_LEFT},    {"Right", WXK_RIGHT},  {"Home", WXK_HOME},
    {"End", WXK_END},            {"PgUp", WXK_PAGEUP},  {"PgDn", WXK_PAGEDOWN}, {"F1", WXK_F1},
    {"F2", WXK_F2},              {"F3", WXK_F3},        {"F4", WXK_F4},        {"F5", WXK_F5},
    {"F6", WXK_F6},              {"F7", WXK_F7},        {"F8", WXK_F8},        {"F9", WXK_F9},
    {"F10", WXK_F10},            {"F11", WXK_F11},      {"F12", WXK_F12},      {"F13", WXK_F13},
    {"F14", WXK_F14},            {"F15", WXK_F15},      {"F16", WXK_F16},      {"Help", WXK_HELP},
};
static_assert(std::size(kKeyNames) == 32);

bool Contains(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

} // namespace

wxAcceleratorEntry ParseShortcut(const std::string& text, int commandId, wxMenuItem* item)
{
    int flags = wxACCEL_NORMAL;
    if (Contains(text, "Alt"))
        flags |= wxACCEL_ALT;
    if (Contains(text, "Ctrl") || Contains(text, "Cmd"))
        flags |= wxACCEL_CTRL;
    if (Contains(text, "Shift"))
        flags |= wxACCEL_SHIFT;

    std::string key = text;
    // In "Ctrl-Shift-S" the last dash is at index 10, so the key is "S", code 83. In "Ctrl--" the
    // dash ends the text, so the whole text stays the key and its last character gives 45.
    const size_t dash = text.rfind('-');
    if (dash != std::string::npos && dash + 1 < text.size())
        key = text.substr(dash + 1);

    int code = 0;
    bool named = false;
    // The whole key must match, case included: "return" equals no name and falls through to the
    // code of its last character, 110 for "n".
    for (const KeyName& k : kKeyNames)
        if (key == k.name) {
            code = k.code;
            named = true;
            break;
        }
    // A byte read as a signed char, as the notation always has been.
    if (!named && !key.empty())
        code = static_cast<signed char>(key.back());
    return wxAcceleratorEntry(flags, code, commandId, item);
}

} // namespace PN
