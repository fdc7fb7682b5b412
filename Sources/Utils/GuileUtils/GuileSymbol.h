#pragma once
// Scheme symbols and keywords named from native code.

#include "Utils/GuileUtils/SCMFwd.h"

#include <atomic>
#include <string>

namespace PN {

// A symbol's name (UTF-8). A default-constructed one is named
// "default-guile-symbol", which is also what a failed call into Scheme that
// should have returned a symbol gives.
class GuileSymbol {
public:
    GuileSymbol() : name_("default-guile-symbol") {}
    GuileSymbol(std::string name) : name_(std::move(name)) {}
    GuileSymbol(const char* name) : name_(name) {}

    const std::string& Name() const { return name_; }
    friend bool operator==(const GuileSymbol&, const GuileSymbol&) = default;

private:
    std::string name_;
};

// A Scheme keyword, made once from its name when first needed and kept (the
// interpreter interns keywords weakly, so the cached one stays protected).
class GuileKeyword {
public:
    explicit GuileKeyword(std::string name) : name_(std::move(name)) {}
    // Wraps an existing keyword (Guile mode; a non-keyword raises the
    // interpreter's wrong-type error).
    explicit GuileKeyword(SCM keyword);
    GuileKeyword(const GuileKeyword& other);
    GuileKeyword& operator=(const GuileKeyword&) = delete;

    // The keyword (Guile mode).
    SCM Get() const;
    // The name (for a wrapped keyword, keyword → symbol → text).
    const std::string& Name() const { return name_; }

    // The same keyword object (Guile mode).
    friend bool operator==(const GuileKeyword& a, const GuileKeyword& b);

private:
    std::string name_;
    mutable std::atomic<SCM> keyword_{nullptr};
};

} // namespace PN
