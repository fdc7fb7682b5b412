#pragma once
// A file that opens but is damaged in places still gives what can be decoded;
// the user is told once per decoder that reads it. Decoders report here from
// whatever thread reads them. Without a hook (a script or batch run) the
// notice goes to the standard error; the editor installs one that shows it
// in the document's window.

#include <functional>
#include <string>

namespace PN {

// `path` is the damaged file, `text` one sentence on what was lost.
using ReadDamageHook = std::function<void(const std::string& path, const std::string& text)>;

// Replaces the hook (an empty one restores the standard error).
void SetReadDamageHook(ReadDamageHook hook);

// Hands the damage to the hook (and the log), or writes it to the standard error.
void ReportReadDamage(const std::string& path, const std::string& text);

} // namespace PN
