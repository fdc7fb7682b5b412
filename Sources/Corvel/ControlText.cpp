/*
 * Turns the toolkit's strings into composed UTF-8 for the scripts; for paths it also asks the file
 * system which form exists.
 */
#include "Corvel/ControlText.h"

#include <uninorm.h>
#include <wx/string.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

namespace PN {

std::string ControlTextUTF8(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    size_t length = 0;
    uint8_t* normalized =
        u8_normalize(UNINORM_NFC, reinterpret_cast<const uint8_t*>(utf8.data()), utf8.length(), nullptr, &length);
    if (!normalized)
        return std::string(utf8.data(), utf8.length());
    std::string result(reinterpret_cast<const char*>(normalized), length);
    // Given no buffer, u8_normalize allocates its result with malloc, so it is freed here once
    // copied.
    std::free(normalized);
    return result;
}

std::string ControlPathUTF8(const wxString& path)
{
    std::string normalized = ControlTextUTF8(path);
    const wxScopedCharBuffer given = path.utf8_str();
    struct stat status;
    // The disk is consulted only when the two forms differ; if both or neither exist, form C wins.
    if (normalized != given.data() && ::stat(normalized.c_str(), &status) != 0 && ::stat(given.data(), &status) == 0)
        return std::string(given.data(), given.length());
    return normalized;
}

} // namespace PN
