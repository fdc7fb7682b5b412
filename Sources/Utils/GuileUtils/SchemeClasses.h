#pragma once
// Native classes that the scripts hold as pointer objects (PointerObjects.h).
//
// The class's owner names its type record once, next to the class:
//
//   PN_SCHEME_CLASS(PN::point, "point", PN::ModuleTypeRecord("_p_point"));
//
// and then uses the class in the bodies of its procedures:
//
//   T*        a pointer object of T or '() (null)
//   T&, const T&, T
//             a pointer object of T; '() is the null-reference error, which
//             names the parameter as "point &", "point const &" or "point"
//   Self<T>   the object of a member procedure: '() is the null-reference
//             error of argument 1 rather than a call on a null object
//   result T  a new owned object holding a copy; result T* a borrowed one
//
// Its table lists delete-X and X-swig-guile-setgoopsclass, and the accessors
// of each public field:
//
//   PN_SCHEME_CLASS_PROCEDURES("point", PN::point),
//   PN_SCHEME_FIELD("point", "x", PN::point, x),
//
// A class whose objects hold GUI objects, Scheme values or threads hands them
// to the main thread in its destructor (ReleaseOnMainThread): the collector
// deletes owned objects on its finaliser thread.

#include "Utils/GuileUtils/PointerObjects.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <string>
#include <utility>

namespace PN {

// The object a member procedure runs on; never null.
template <typename T>
struct Self {
    T* object;
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
};

namespace detail {

template <typename T>
SchemeTypeRecord* RecordOf()
{
    return SchemeClassTraits<T>::Record();
}

// The parameter as the null-reference error names it.
template <typename T>
const std::string& ParameterText(int form) // 0 by value, 1 reference, 2 const reference, 3 object
{
    static const std::string texts[] = {
        SchemeClassTraits<T>::kValueText,
        std::string(SchemeClassTraits<T>::kClassName) + " &",
        std::string(SchemeClassTraits<T>::kClassName) + " const &",
        RecordOf<T>()->DisplayName(),
    };
    return texts[form];
}

template <typename T>
void CheckObject(SCM value, int position, const char* procedure, bool noNull, int form)
{
    void* address;
    switch (ConvertPointerObject(value, &address, RecordOf<T>(), noNull)) {
    case kPointerConverted:
        return;
    case kPointerNullReference:
        RaiseNullReference(position, ParameterText<T>(form).c_str(), procedure);
    default:
        RaisePointerWrongType(value, position, procedure);
    }
}

template <typename T>
T* ObjectAddress(SCM value)
{
    void* address = nullptr;
    ConvertPointerObject(value, &address, RecordOf<T>(), false);
    return static_cast<T*>(address);
}

// The hooks of a class: its delete-X body as the destroy hook, and its GOOPS class.
template <typename T>
struct ClassHooks {
    static SchemeClassHooks& Hooks()
    {
        static SchemeClassHooks hooks{&Destroy, nullptr};
        return hooks;
    }

    static void Attach()
    {
        SchemeTypeRecord* record = RecordOf<T>();
        if (record->hooks.load(std::memory_order_acquire) != &Hooks())
            SetTypeClassHooks(record, &Hooks());
    }

    // An owned object: deletes its native object, once, and marks it destroyed.
    static void Destroy(SCM object)
    {
        T* address = static_cast<T*>(PointerAddress(object));
        MarkPointerDestroyed(object);
        delete address;
    }
};

} // namespace detail

template <SchemeClass T>
struct SchemeArg<T*> {
    static constexpr int kRank = kRankClass;
    static bool Matches(SCM value) { return PointerMatches(value, detail::RecordOf<T>(), true); }
    static void Check(SCM value, int position, const char* procedure)
    {
        detail::CheckObject<T>(value, position, procedure, false, 0);
    }
    static T* Convert(SCM value) { return detail::ObjectAddress<T>(value); }
    static T* Pass(T* value) { return value; }
};

template <SchemeClass T>
struct SchemeArg<Self<T>> {
    static constexpr int kRank = kRankClass;
    static bool Matches(SCM value) { return PointerMatches(value, detail::RecordOf<T>(), true); }
    static void Check(SCM value, int position, const char* procedure)
    {
        detail::CheckObject<T>(value, position, procedure, true, 3);
    }
    static Self<T> Convert(SCM value) { return Self<T>{detail::ObjectAddress<T>(value)}; }
    static Self<T> Pass(Self<T> value) { return value; }
};

// By reference, const reference and value: an object, never '().
template <SchemeClass T, int Form>
struct SchemeObjectArg {
    static constexpr int kRank = kRankClass;
    static bool Matches(SCM value) { return PointerMatches(value, detail::RecordOf<T>(), false); }
    static void Check(SCM value, int position, const char* procedure)
    {
        detail::CheckObject<T>(value, position, procedure, true, Form);
    }
    static T* Convert(SCM value) { return detail::ObjectAddress<T>(value); }
    static T& Pass(T* value) { return *value; }
};

template <SchemeClass T>
struct SchemeArg<T> : SchemeObjectArg<T, 0> {};
template <SchemeClass T>
struct SchemeArg<T&> : SchemeObjectArg<T, 1> {};
template <SchemeClass T>
struct SchemeArg<const T&> : SchemeObjectArg<T, 2> {};

template <SchemeClass T>
struct SchemeResult<T> {
    static SCM Make(const T& value)
    {
        detail::ClassHooks<T>::Attach();
        return NewPointerObject(new T(value), detail::RecordOf<T>(), true);
    }
    // A body's returned value is moved into the owned object, not copied:
    // a selection of many ranges costs one allocation less.
    static SCM Make(T&& value)
    {
        detail::ClassHooks<T>::Attach();
        return NewPointerObject(new T(std::move(value)), detail::RecordOf<T>(), true);
    }
};

template <SchemeClass T>
struct SchemeResult<T*> {
    static SCM Make(T* value) { return NewPointerObject(value, detail::RecordOf<T>(), false); }
};

namespace detail {

template <SchemeName Name, typename T>
struct DeleteProcedure {
    // delete-X: an owned object's native object is deleted; a borrowed one
    // belongs to the program, so it is only marked destroyed.
    static SCM Call(SCM object)
    {
        NoteGuileThread();
        void* address;
        if (ConvertPointerObject(object, &address, RecordOf<T>(), false) != kPointerConverted)
            RaisePointerWrongType(object, 1, Name.value);
        if (PointerKindOf(object) == PointerKind::Owned)
            ClassHooks<T>::Destroy(object);
        else
            MarkPointerDestroyed(object);
        return UnspecifiedSCM();
    }
};

void SetGoopsClass(SchemeClassHooks& hooks, SCM goopsClass);

template <typename T>
struct GoopsClassProcedure {
    static SCM Call(SCM goopsClass)
    {
        NoteGuileThread();
        ClassHooks<T>::Attach();
        SetGoopsClass(ClassHooks<T>::Hooks(), goopsClass);
        return UnspecifiedSCM();
    }
};

template <SchemeName Name, typename T>
SchemeProcedure MakeDeleteProcedure()
{
    ClassHooks<T>::Attach();
    return SchemeProcedure{Name.value, reinterpret_cast<void*>(&DeleteProcedure<Name, T>::Call), 1, 0, false};
}

template <typename T>
SchemeProcedure MakeGoopsClassProcedure(const char* name)
{
    return SchemeProcedure{name, reinterpret_cast<void*>(&GoopsClassProcedure<T>::Call), 1, 0, false};
}

template <typename>
struct MemberOf;
template <typename T, typename M>
struct MemberOf<M T::*> {
    using Class = T;
    using Type = M;
};

template <auto Member>
struct FieldAccess {
    using T = typename MemberOf<decltype(Member)>::Class;
    using M = typename MemberOf<decltype(Member)>::Type;
    static M Get(Self<T> self) { return (*self).*Member; }
    // '() as the object stores nothing.
    static void Set(T* self, M value)
    {
        if (self)
            self->*Member = value;
    }
};

} // namespace detail
} // namespace PN

// Declares a native type as a script-visible class: its name as the
// interface writes it by value ("point"), and its type record.
#define PN_SCHEME_CLASS(Type, className, record)                         \
    template <>                                                           \
    struct PN::SchemeClassTraits<Type> {                                  \
        static constexpr const char* kClassName = className;              \
        static constexpr const char* kValueText = className;              \
        static ::PN::SchemeTypeRecord* Record() { return (record); }      \
    }

// The same, for a class the interface names by value otherwise ("::size").
#define PN_SCHEME_CLASS_VALUE_TEXT(Type, className, valueText, record)   \
    template <>                                                           \
    struct PN::SchemeClassTraits<Type> {                                  \
        static constexpr const char* kClassName = className;              \
        static constexpr const char* kValueText = valueText;              \
        static ::PN::SchemeTypeRecord* Record() { return (record); }      \
    }

// delete-X and X-swig-guile-setgoopsclass (X: the class's Scheme name).
#define PN_SCHEME_CLASS_PROCEDURES(schemeClass, Type)                     \
    ::PN::detail::MakeDeleteProcedure<"delete-" schemeClass, Type>(),     \
        ::PN::detail::MakeGoopsClassProcedure<Type>(schemeClass "-swig-guile-setgoopsclass")

// X-F-set, X-F-get and the procedure with setter X-F, in that order.
#define PN_SCHEME_FIELD(schemeClass, field, Type, member)                                                    \
    ::PN::detail::MakeSchemeProcedure<schemeClass "-" field "-set",                                          \
                                      &::PN::detail::FieldAccess<&Type::member>::Set>(),                     \
        ::PN::detail::MakeSchemeProcedure<schemeClass "-" field "-get",                                      \
                                          &::PN::detail::FieldAccess<&Type::member>::Get>(),                 \
        ::PN::SchemeProcedure{schemeClass "-" field, nullptr, 0, 0, false, schemeClass "-" field "-get",     \
                              schemeClass "-" field "-set"}
