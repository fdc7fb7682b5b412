/*
 * Recognises texts that begin with one of the program's URL prefixes and hands their query to a
 * Scheme procedure as key and value pairs. One table pairs each prefix with its procedure and
 * serves both the test and the hand-over, so the two accept the same texts.
 */
#include "Win/SchemeUrl.h"

#include "Utils/GuileUtils/CallGuile.h"
#include "Win/UTF8Path.h"

#include <wx/uri.h>

#include <map>

namespace PN {

namespace {

struct SchemeHandler {
    const char* prefix;
    const char* procedure;
};
const SchemeHandler kHandlers[] = {
    {"com.peltrane.sendlogs://", "handle-sendlogs-url"},
    {"com.peltrane.prefs://", "handle-prefs-url"},
};

} // namespace

std::string UnescapeUrlComponent(const std::string& text)
{
    const wxString decoded = wxURI::Unescape(wxString::FromUTF8(text));
    // Bytes that do not form UTF-8 after decoding give the empty text.
    return NFCUTF8(decoded);
}

bool IsSchemeUrl(const std::string& text)
{
    for (const SchemeHandler& h : kHandlers)
        if (text.compare(0, std::char_traits<char>::length(h.prefix), h.prefix) == 0)
            return true;
    return false;
}

bool HandleSchemeUrl(const std::string& text)
{
    const SchemeHandler* handler = nullptr;
    // A text shorter than the prefix compares unequal, so it is not taken.
    for (const SchemeHandler& h : kHandlers)
        if (text.compare(0, std::char_traits<char>::length(h.prefix), h.prefix) == 0)
            handler = &h;
    if (!handler)
        return false;
    const wxURI uri(wxString::FromUTF8(text));
    const std::string query = NFCUTF8(uri.GetQuery());
    std::map<std::string, std::string> items;
    size_t start = 0;
    // Pieces are cut before they are decoded, so an escaped "&" or "=" (%26, %3D) stays inside its
    // key or value. "a=1&b&c=x=y" gives a: "1" and c: "x=y".
    for (;;) {
        const size_t amp = query.find('&', start);
        const std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (const size_t equals = piece.find('='); equals != std::string::npos)
            items[UnescapeUrlComponent(piece.substr(0, equals))] = UnescapeUrlComponent(piece.substr(equals + 1));
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    // Called even when the query is empty, then with an empty map.
    CallGuile(handler->procedure, items);
    return true;
}

} // namespace PN
