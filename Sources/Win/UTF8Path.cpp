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

namespace {

// The text as UTF-8, code point for code point; empty when it cannot be
// converted. The toolkit's converter turns lone surrogates into U+FFFD; such
// text is not a name any file can have, so it converts to nothing.
std::string UnnormalizedUTF8(const wxString& text)
{
    for (const wxUniChar c : text)
        if (c.GetValue() >= 0xD800 && c.GetValue() <= 0xDFFF)
            return {};
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (!utf8.data())
        return {};
    return std::string(utf8.data(), utf8.length());
}

} // namespace

std::string NormalizedUTF8(const wxString& text, UnicodeForm form)
{
    const std::string utf8 = UnnormalizedUTF8(text);
    if (utf8.empty())
        return {};
    return NormalizedUTF8(utf8, form);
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
    // A path here is the bytes the file system stores: the name as given
    // names the file, whatever its normal form. Only a name that names
    // nothing is tried in the composed and the decomposed form, for a name
    // typed or kept in another form than the one on disk.
    const std::string given = UnnormalizedUTF8(path);
    if (given.empty() || PathExists(given))
        return given;
    for (const UnicodeForm form : {UnicodeForm::NFC, UnicodeForm::NFD}) {
        const std::string other = NormalizedUTF8(given, form);
        if (!other.empty() && other != given && PathExists(other))
            return other;
    }
    return given;
}

} // namespace PN
