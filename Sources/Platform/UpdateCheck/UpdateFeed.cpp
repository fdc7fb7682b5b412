/*
 * Turns the feed's JSON text into items and picks the highest version above the running one.
 * ParseUpdateFeed throws when the document as a whole cannot be used but passes over single bad
 * entries; NewestUpdate ranks the rest with CompareVersions, which goes through the dotted parts
 * from left to right.
 */
#include "Platform/UpdateCheck/UpdateFeed.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace PN::UpdateCheck {

namespace {

// Gives at least one part: "34.3" becomes "34" and "3", "34." becomes "34" and an empty part, and
// empty text one empty part.
std::vector<std::string> VersionParts(const std::string& version)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

int CompareParts(std::string a, std::string b)
{
    if (a.empty())
        a = "0";
    if (b.empty())
        b = "0";
    // Without leading zeros the longer number is the larger, so "10" beats "9". One digit is kept:
    // "000" becomes "0".
    if (AllDigits(a) && AllDigits(b)) {
        // Without converting, so that no part is too long to compare.
        a.erase(0, std::min(a.find_first_not_of('0'), a.size() - 1));
        b.erase(0, std::min(b.find_first_not_of('0'), b.size() - 1));
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
    }
    // Numbers of equal length order correctly as text; parts with other characters are compared as
    // text too, so "3b" follows "3".
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string Member(const rapidjson::Value& object, const char* name)
{
    auto found = object.FindMember(name);
    if (found == object.MemberEnd() || !found->value.IsString())
        return {};
    return std::string(found->value.GetString(), found->value.GetStringLength());
}

} // namespace

int CompareVersions(const std::string& a, const std::string& b)
{
    const std::vector<std::string> pa = VersionParts(a), pb = VersionParts(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // Missing parts count as "0", which makes "34" equal to "34.0".
        const int order = CompareParts(i < pa.size() ? pa[i] : "0", i < pb.size() ? pb[i] : "0");
        if (order != 0)
            return order;
    }
    return 0;
}

std::vector<UpdateItem> ParseUpdateFeed(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject())
        throw std::runtime_error("The update feed is not readable.");
    auto items = document.FindMember("items");
    if (items == document.MemberEnd() || !items->value.IsArray())
        throw std::runtime_error("The update feed lists no items.");
    std::vector<UpdateItem> result;
    for (const rapidjson::Value& entry : items->value.GetArray()) {
        if (!entry.IsObject())
            continue;
        UpdateItem item{Member(entry, "version"), Member(entry, "notes"), Member(entry, "url"),
                        Member(entry, "signature")};
        // An item without a signature is kept here; RunInstall refuses it later.
        if (!item.version.empty() && !item.url.empty())
            result.push_back(std::move(item));
    }
    return result;
}

std::optional<UpdateItem> NewestUpdate(const std::vector<UpdateItem>& items, const std::string& current)
{
    std::optional<UpdateItem> newest;
    // Both comparisons are strict: the running version is not offered, and of equal versions the
    // first listed wins.
    for (const UpdateItem& item : items)
        if (CompareVersions(item.version, current) > 0 &&
            (!newest || CompareVersions(item.version, newest->version) > 0))
            newest = item;
    return newest;
}

} // namespace PN::UpdateCheck
