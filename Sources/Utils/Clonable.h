#pragma once
// Polymorphic objects with a type-checked heap copy:
//   class Derived : public PN::Clonable<Derived, Base> { … };

#include <memory>

namespace PN {

class ClonableBase {
public:
    virtual ~ClonableBase() = default;
    virtual ClonableBase* Clone() const = 0;

    // The clone, after checking that it has this object's dynamic type (a class
    // that forgot to derive through Clonable is reported, and still returned).
    std::unique_ptr<ClonableBase> BaseClone() const;
};

template <typename Derived, typename Base>
class Clonable : public Base {
public:
    using Base::Base;
    ClonableBase* Clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
};

} // namespace PN
