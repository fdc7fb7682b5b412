#include "Win/UTF8Path.h"

#include "Utils/FileUtils.h"

#include <cstdlib>
#include <uninorm.h>
#include <wx/string.h>

namespace PN {

std::string NormalizedUTF8(const std::string& utf8, UnicodeForm form)
{
    size_t length = 0;
    uint8_t* normalized = u8_normalize(form == UnicodeForm::NFC ? UNINORM_NFC : UNINORM_NFD,
                                       reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), nullptr, &length);
    if (!normalized)
        return {};
    std::string result(reinterpret_cast<const char*>(normalized), length);
    free(normalized);
    return result;
}

std::string NormalizedUTF8(const wxString& text, UnicodeForm form)
{
    // The toolkit's converter turns lone surrogates into U+FFFD; such text is
    // not a name any file can have, so it converts to nothing.
    for (const wxUniChar c : text)
        if (c.GetValue() >= 0xD800 && c.GetValue() <= 0xDFFF)
            return {};
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (!utf8.data() || (utf8.length() == 0 && !text.empty()))
        return {};
    return NormalizedUTF8(std::string(utf8.data(), utf8.length()), form);
}

std::string NFCUTF8(const wxString& text)
{
    return NormalizedUTF8(text, UnicodeForm::NFC);
}

std::string NFDUTF8(const wxString& text)
{
    return NormalizedUTF8(text, UnicodeForm::NFD);
}

std::string ToUTF8Path(const wxString& path)
{
    const std::string nfc = NFCUTF8(path);
    // Files named on another system may exist only in decomposed form. Besides
    // drive paths, absolute paths of this system get the same second look.
    const bool drivePath =
        nfc.size() >= 4 && nfc[0] >= 'A' && nfc[0] <= 'Z' && nfc[1] == ':' && (nfc[2] == '\\' || nfc[2] == '/');
    const bool rootedPath = nfc.size() >= 2 && nfc[0] == '/';
    if ((drivePath || rootedPath) && !IsRegularFile(nfc)) {
        const std::string nfd = NFDUTF8(path);
        if (IsRegularFile(nfd))
            return nfd;
    }
    return nfc;
}

} // namespace PN
