#pragma once
// The toolkit's texts as the scripts receive them: UTF-8 in Unicode
// normalisation form C (the toolkit may hand over decomposed text).

#include <string>

class wxString;

namespace PN {

// The UTF-8 bytes unchanged when they cannot be normalised.
std::string NFCUTF8(const wxString& text);

} // namespace PN
