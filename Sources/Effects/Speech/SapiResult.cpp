/*
 * Turns failed result codes into exceptions.
 */
#include "Effects/Speech/SapiResult.h"

#include <cstdio>
#include <stdexcept>

namespace PN {

std::string HRFailureText(const std::string& label, HResult result)
{
    char code[16];
    // The unsigned cast gives %x the type it expects and keeps a negative code's bit pattern.
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(static_cast<std::uint32_t>(result)));
    return label + " failed (HRESULT=0x" + code + ")";
}

void ThrowIfHRFailed(const std::string& label, HResult result)
{
    if (HRFailed(result))
        throw std::runtime_error(HRFailureText(label, result));
}

} // namespace PN
