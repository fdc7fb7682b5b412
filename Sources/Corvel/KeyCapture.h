#pragma once
// Key capture: while the scripts hold a key-capture procedure, every key press
// in the program goes to that procedure as a key text instead of to the
// focused control (the application's event filter asks and hands it over).

#include <string>

namespace PN {

// Whether a key-capture procedure is held. Any thread.
bool IsKeyCaptureEnabled();

// Calls the held procedure (if any) with the key text and the list of the four
// flags (#f on this platform, shift, alt, control). Main thread, outside or in
// Guile mode; a call that fails is logged.
void CapturedKey(const std::string& keyText, bool flag0, bool shift, bool alt, bool control);

// The key text of a key press: the toolkit's key code and the press's Unicode
// character (0 when it has none), as UTF-8. Keys of the table have their text;
// any other key gives its character when it is U+0020 or above, else "".
std::string KeyCaptureText(int keyCode, char32_t unicode);

// "enable-key-capture" and "disable-key-capture".
void RegisterKeyCaptureSchemeProcedures();

} // namespace PN
