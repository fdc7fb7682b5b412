#pragma once
// Ordered name–value lists that reach the scripts as association lists whose
// keys are symbols: ((name . value) ...), in the list's order.
//
//   PN::CallGuile(PN::GuileCallSite(callback.Get()), PN::NamedReals{{{"prog", 0.5}}});
//
// A plain std::vector<std::pair<std::string, V>> keeps its ToSCM form (pairs
// of strings and values), which other procedures hand out as it is; wrapping
// the entries says that the names are keys.

#include "Utils/GuileUtils/SCMFwd.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace PN {

// A value of a mixed-type list, converted by its own kind.
class SCMAbleImpl {
public:
    virtual ~SCMAbleImpl() = default;
    // In Guile mode.
    virtual SCM ToSCM() const = 0;
};

using SCMAbleImplPtr = std::shared_ptr<SCMAbleImpl>;

// A text (a Scheme string) or an int (an exact integer).
template <typename T>
class SCMAbleImplT final : public SCMAbleImpl {
public:
    explicit SCMAbleImplT(T value) : value_(std::move(value)) {}
    SCM ToSCM() const override;
    const T& Value() const { return value_; }

private:
    T value_;
};

extern template class SCMAbleImplT<std::string>;
extern template class SCMAbleImplT<int>;

template <typename V>
struct NamedValues {
    std::vector<std::pair<std::string, V>> entries;
};

using NamedReals = NamedValues<double>;
using NamedTexts = NamedValues<std::string>;
using NamedSCMAbles = NamedValues<SCMAbleImplPtr>;

// In Guile mode; '() when empty. A null SCMAble value becomes #f.
SCM ToSCM(const NamedReals& list);
SCM ToSCM(const NamedTexts& list);
SCM ToSCM(const NamedSCMAbles& list);

} // namespace PN
