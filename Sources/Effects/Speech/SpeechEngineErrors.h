#pragma once
// How a failure of the speech engine reaches callers: its own text goes to the
// log, and the step that failed is reported with E_FAIL, as every other failure
// of the speech layer is.

#include <string>

namespace PN {

namespace ESpeak {
class ESpeakError;
}

// Logs "espeak-ng: <call> failed: <status text>" as an error, then throws
// std::runtime_error "<label> failed (HRESULT=0x80004005)".
[[noreturn]] void ThrowEngineFailure(const std::string& label, const ESpeak::ESpeakError& error);

} // namespace PN
