#pragma once
// Result codes of the speech layer, in the numbering the scripts and logs know
// from the system speech service, and the one way a failed step is reported:
//
//   ThrowIfHRFailed("ISpVoice::Speak", kHRFail);
//   // std::runtime_error "ISpVoice::Speak failed (HRESULT=0x80004005)"

#include <cstdint>
#include <string>

namespace PN {

using HResult = std::int32_t;

constexpr HResult kHROk = 0;
constexpr HResult kHRFalse = 1;
constexpr HResult kHRFail = HResult(0x80004005u);          // E_FAIL
constexpr HResult kHRPointer = HResult(0x80004003u);       // E_POINTER
constexpr HResult kHRNotFound = HResult(0x80070490u);      // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
constexpr HResult kHRInvalidFunction = HResult(0x80030001u); // STG_E_INVALIDFUNCTION

constexpr bool HRFailed(HResult result) { return result < 0; }

// "<label> failed (HRESULT=0x<code in lower-case hexadecimal, no leading zeros>)"
std::string HRFailureText(const std::string& label, HResult result);

// Nothing for a success code; otherwise throws std::runtime_error with HRFailureText.
void ThrowIfHRFailed(const std::string& label, HResult result);

} // namespace PN
