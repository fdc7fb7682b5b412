#pragma once
// The program's own URL schemes: "com.peltrane.sendlogs://" and
// "com.peltrane.prefs://" hand their query to the scripts
// ("handle-sendlogs-url", "handle-prefs-url") as an association list.

#include <string>

namespace PN {

// True when the text begins with one of the schemes (exactly, case and all)
// and was handed to the scripts. The query's pieces "key=value" become
// (key . value) pairs in key order, a later key replacing an earlier one;
// pieces without "=" are ignored.
bool HandleSchemeUrl(const std::string& text);
// True when HandleSchemeUrl would take the text; hands nothing over.
bool IsSchemeUrl(const std::string& text);

// Percent-decoded, as UTF-8 in NFC.
std::string UnescapeUrlComponent(const std::string& text);

} // namespace PN
