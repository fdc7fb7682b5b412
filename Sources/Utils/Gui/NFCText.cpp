/*
 * Converts a toolkit string to UTF-8 and composes it with libunistring.
 */
#include "Utils/Gui/NFCText.h"

#include <uninorm.h>
#include <wx/string.h>

#include <cstdint>
#include <cstdlib>

namespace PN {

std::string NFCUTF8(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    size_t length = 0;
    // Given no buffer, the library allocates the result itself, so it has to be freed here once
    // copied.
    uint8_t* normalized =
        u8_normalize(UNINORM_NFC, reinterpret_cast<const uint8_t*>(utf8.data()), utf8.length(), nullptr, &length);
    if (!normalized)
        return std::string(utf8.data(), utf8.length());
    std::string result(reinterpret_cast<const char*>(normalized), length);
    std::free(normalized);
    return result;
}

} // namespace PN
