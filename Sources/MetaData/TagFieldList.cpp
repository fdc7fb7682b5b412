/*
 * Edits and searches a flat list of pairs by linear scan; removal compares keys byte for byte,
 * while lookup ignores case.
 */
#include "MetaData/TagFieldList.h"

#include <algorithm>
#include <cctype>

namespace PN {
namespace {

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast keeps bytes above 0x7F from reaching toupper as negative values.
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

void AddTagField(TagFieldList& list, const std::string& key, const std::string& value)
{
    list.emplace_back(key, value);
}

void RemoveTagField(TagFieldList& list, const std::string& key)
{
    std::erase_if(list, [&](const auto& entry) { return entry.first == key; });
}

void SetTagField(TagFieldList& list, const std::string& key, const std::string& value)
{
    // The replacement goes to the end, so the field loses its old position.
    RemoveTagField(list, key);
    if (!value.empty())
        AddTagField(list, key, value);
}

const std::string& GetTagField(const TagFieldList& list, const std::string& key)
{
    // Static because the returned reference must outlive the call.
    static const std::string empty;
    for (const auto& entry : list)
        if (EqualIgnoringCase(entry.first, key))
            return entry.second;
    return empty;
}

} // namespace PN
