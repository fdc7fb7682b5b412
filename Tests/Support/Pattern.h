// Regular expressions for the tests (ECMAScript syntax, as std::regex), compiled
// in the support library alone: every test unit that used std::regex itself
// spent six seconds of the build compiling its matcher again.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace PNTest {

class Pattern {
public:
    // Throws std::regex_error for a malformed expression.
    explicit Pattern(const std::string& expression);
    ~Pattern();
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;

    // Whether the pattern matches somewhere in the text; `groups`, when given,
    // receives the first match whole and then each of its groups (an empty
    // string for a group that took no part).
    bool Search(const std::string& text, std::vector<std::string>* groups = nullptr) const;
    // Whether the pattern matches the whole text; `groups` as above.
    bool Match(const std::string& text, std::vector<std::string>* groups = nullptr) const;
    // Every match in the text, in order, each whole and then its groups.
    std::vector<std::vector<std::string>> FindAll(const std::string& text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One-off forms.
inline bool Searches(const std::string& text, const std::string& expression)
{
    return Pattern(expression).Search(text);
}
inline bool Matches(const std::string& text, const std::string& expression)
{
    return Pattern(expression).Match(text);
}

} // namespace PNTest
