#pragma once
// Vorbis comments and APE items: free lists of key and value texts, kept in
// file order with every key the file had (repeats and unknown keys included),
// so that they can be written back as they were. Texts are UTF-8.

#include <string>
#include <utility>
#include <vector>

namespace PN {

using TagFieldList = std::vector<std::pair<std::string, std::string>>;

// Appends the entry, even when the key is already present.
void AddTagField(TagFieldList& list, const std::string& key, const std::string& value);
// Removes every entry whose key is exactly `key` (case-sensitive).
void RemoveTagField(TagFieldList& list, const std::string& key);
// Removes the entries of exactly that key, then appends the value unless it is
// empty: an empty value deletes the field.
void SetTagField(TagFieldList& list, const std::string& key, const std::string& value);
// The value of the first entry whose key equals `key` ignoring case; an empty
// text (one static string) when there is none.
const std::string& GetTagField(const TagFieldList& list, const std::string& key);

} // namespace PN
