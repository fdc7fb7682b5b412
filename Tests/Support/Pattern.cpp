/*
 * Wraps a compiled std::regex and returns matches as plain strings. Search and Match share Find,
 * which differs only in the standard algorithm it calls, while FindAll walks an iterator; results
 * from all three pass through Groups, which copies the text, so they outlive the searched string.
 */
#include "Support/Pattern.h"

#include <regex>

namespace PNTest {

struct Pattern::Impl {
    std::regex expression;
};

namespace {

std::vector<std::string> Groups(const std::smatch& found)
{
    std::vector<std::string> groups;
    groups.reserve(found.size());
    for (const auto& group : found)
        groups.push_back(group.matched ? group.str() : std::string());
    return groups;
}

} // namespace

Pattern::Pattern(const std::string& expression) : impl_(new Impl{std::regex(expression)}) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it. A moved-from Pattern
// holds a null impl_ and may only be assigned to or destroyed.
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

namespace {

// A match somewhere in the text, or of the whole text.
bool Find(const std::string& text, const std::regex& expression, bool whole, std::vector<std::string>* groups)
{
    std::smatch found;
    if (!(whole ? std::regex_match(text, found, expression) : std::regex_search(text, found, expression)))
        return false;
    // Reached only after a match, so a failed one leaves the caller's vector as it was.
    if (groups)
        *groups = Groups(found);
    return true;
}

} // namespace

bool Pattern::Search(const std::string& text, std::vector<std::string>* groups) const
{
    return Find(text, impl_->expression, false, groups);
}

bool Pattern::Match(const std::string& text, std::vector<std::string>* groups) const
{
    return Find(text, impl_->expression, true, groups);
}

std::vector<std::vector<std::string>> Pattern::FindAll(const std::string& text) const
{
    std::vector<std::vector<std::string>> all;
    // Empty matches count too: "a*" in "baa" gives "", "aa" and "".
    for (std::sregex_iterator it(text.begin(), text.end(), impl_->expression), end; it != end; ++it)
        all.push_back(Groups(*it));
    return all;
}

} // namespace PNTest
