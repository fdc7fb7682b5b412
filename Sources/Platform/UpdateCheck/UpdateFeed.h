#pragma once
// The update feed's items and the order of version texts.

#include <optional>
#include <string>
#include <vector>

namespace PN::UpdateCheck {

struct UpdateItem {
    std::string version;
    std::string notes;
    std::string url;
    std::string signature; // base64; empty when the feed gives none
};

// Parses the feed's JSON; items without a version or an address are skipped.
// Throws std::runtime_error with a readable sentence for text that is not a feed.
std::vector<UpdateItem> ParseUpdateFeed(const std::string& text);

// Dotted versions compared part by part, numerically where both parts are
// digits, else as text; missing parts count as 0 ("1.2" equals "1.2.0").
// Negative, zero or positive like strcmp.
int CompareVersions(const std::string& a, const std::string& b);

// The item with the highest version when that is newer than `current`.
std::optional<UpdateItem> NewestUpdate(const std::vector<UpdateItem>& items, const std::string& current);

} // namespace PN::UpdateCheck
