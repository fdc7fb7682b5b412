#pragma once
// The table from which the `corvel-primitive` module is built.
//
// Each layer lists the procedures whose bodies it holds in a table and adds
// the table with one explicit call before the module is defined (a static
// initialiser would be dropped by the linker from a static library):
//
//   void log_message(const char* text, const char* file, int line, const PN::GuileKeyword& level);
//
//   void PN::RegisterUtilsSchemeProcedures()
//   {
//       static const PN::SchemeProcedure procedures[] = {
//           PN_SCHEME_PROCEDURE("log-message", log_message),
//       };
//       PN::AddSchemeProcedures(procedures);
//   }
//
// PN_SCHEME_PROCEDURE derives the wrapper from the native signature: each
// argument is checked and converted by SchemeArg<its type> (errors name the
// Scheme procedure and the argument's position), the body runs, and its result
// is converted by SchemeResult<its type>; void gives the unspecified value. A
// native exception thrown by the body becomes the Scheme error `pn-error`
// naming the procedure, raised after the body's C++ objects are destroyed.
// Wrappers the macro cannot make (dispatchers of overloads, rest lists) are
// entries written by hand with their own arity.

#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/GuileSymbol.h"
#include "Utils/GuileUtils/SCMFwd.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace PN {

struct SchemeProcedure {
    const char* name;   // the Scheme name
    void* function;     // the wrapper, taking and returning SCM
    int required;
    int optional;
    bool rest;
};

// Appends procedures to the table, in order. Called after the module exists
// (in Guile mode), they are defined in it at once.
void AddSchemeProcedures(std::span<const SchemeProcedure> procedures);

// The table so far, in registration order.
std::vector<SchemeProcedure> RegisteredSchemeProcedures();

// Creates the module `corvel-primitive`, defines every registered procedure
// in it, in registration order, and exports them all. Once, in Guile mode.
void DefineCorvelPrimitiveModule();
bool CorvelPrimitiveModuleDefined();

// Defines another module (test support, tools) from its own table: the
// procedures are defined in order and exported. In Guile mode.
void DefineSchemeModule(const char* moduleName, std::span<const SchemeProcedure> procedures);

// The Utils layer's procedures ("pref-has-changed", "log-message").
void RegisterUtilsSchemeProcedures();

// ------------------------------------------------------------ argument and result conversion

// SchemeArg<T>: Check(value, position, procedure) raises the Scheme error for a
// value the parameter refuses; Convert(value) makes a holder that cannot fail;
// Pass(holder) gives the native argument. Checking every argument before any
// conversion means no C++ object is alive when an error leaves the wrapper.
template <typename T, typename Enable = void>
struct SchemeArg;

namespace detail {
void CheckSigned(SCM value, int position, const char* procedure, long long min, long long max);
void CheckUnsigned(SCM value, int position, const char* procedure, unsigned long long max);
void CheckReal(SCM value, int position, const char* procedure);
void CheckString(SCM value, int position, const char* procedure);
void CheckSymbol(SCM value, int position, const char* procedure);
void CheckKeyword(SCM value, int position, const char* procedure);
[[noreturn]] void RaiseNativeError(const char* procedure, SCM message);
SCM NativeErrorMessage(const char* what);
} // namespace detail

template <>
struct SchemeArg<SCM> {
    static void Check(SCM, int, const char*) {}
    static SCM Convert(SCM value) { return value; }
    static SCM Pass(SCM value) { return value; }
};

template <>
struct SchemeArg<bool> {
    static void Check(SCM, int, const char*) {}
    static bool Convert(SCM value) { return FromSCM<bool>(value); }
    static bool Pass(bool value) { return value; }
};

template <typename T>
struct SchemeArg<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static void Check(SCM value, int position, const char* procedure)
    {
        if constexpr (std::is_signed_v<T>)
            detail::CheckSigned(value, position, procedure, std::numeric_limits<T>::min(),
                                std::numeric_limits<T>::max());
        else
            detail::CheckUnsigned(value, position, procedure, std::numeric_limits<T>::max());
    }
    static T Convert(SCM value) { return FromSCM<T>(value); }
    static T Pass(T value) { return value; }
};

template <typename T>
struct SchemeArg<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static void Check(SCM value, int position, const char* procedure) { detail::CheckReal(value, position, procedure); }
    static T Convert(SCM value) { return static_cast<T>(FromSCM<double>(value)); }
    static T Pass(T value) { return value; }
};

template <>
struct SchemeArg<const char*> {
    static void Check(SCM value, int position, const char* procedure) { detail::CheckString(value, position, procedure); }
    static std::string Convert(SCM value) { return FromSCM<std::string>(value); }
    static const char* Pass(const std::string& value) { return value.c_str(); }
};

template <>
struct SchemeArg<std::string> {
    static void Check(SCM value, int position, const char* procedure) { detail::CheckString(value, position, procedure); }
    static std::string Convert(SCM value) { return FromSCM<std::string>(value); }
    static const std::string& Pass(const std::string& value) { return value; }
};

template <>
struct SchemeArg<GuileKeyword> {
    static void Check(SCM value, int position, const char* procedure) { detail::CheckKeyword(value, position, procedure); }
    static GuileKeyword Convert(SCM value) { return GuileKeyword(value); }
    static const GuileKeyword& Pass(const GuileKeyword& value) { return value; }
};

template <>
struct SchemeArg<GuileSymbol> {
    static void Check(SCM value, int position, const char* procedure) { detail::CheckSymbol(value, position, procedure); }
    static GuileSymbol Convert(SCM value) { return FromSCM<GuileSymbol>(value); }
    static const GuileSymbol& Pass(const GuileSymbol& value) { return value; }
};

// Results: anything ToSCM converts; void is the unspecified value and a null
// C string is #f.
template <typename T>
struct SchemeResult {
    static SCM Make(const T& value) { return ToSCM(value); }
};
template <>
struct SchemeResult<const char*> {
    static SCM Make(const char* value);
};

// ------------------------------------------------------------ wrappers

// A string usable as a template argument: the wrapper knows its Scheme name.
template <size_t N>
struct SchemeName {
    constexpr SchemeName(const char (&text)[N])
    {
        for (size_t i = 0; i < N; ++i)
            value[i] = text[i];
    }
    char value[N];
};

namespace detail {

template <typename T>
using ParameterOf = std::remove_cvref_t<T>;
template <typename>
using AsSCM = SCM;

template <SchemeName Name, auto Function, typename Signature>
struct SchemeWrapper;

template <SchemeName Name, auto Function, typename R, typename... A>
struct SchemeWrapper<Name, Function, R(A...)> {
    static constexpr int kArity = sizeof...(A);

    static SCM Call(AsSCM<A>... args)
    {
        NoteGuileThread();
        int position = 0;
        (SchemeArg<ParameterOf<A>>::Check(args, ++position, Name.value), ...);
        (void)position;
        SCM message = nullptr;
        SCM result = Invoke(message, args...);
        if (message)
            RaiseNativeError(Name.value, message); // the body's C++ objects are gone by now
        return result;
    }

private:
    using Held = std::tuple<decltype(SchemeArg<ParameterOf<A>>::Convert(std::declval<SCM>()))...>;

    static SCM Invoke(SCM& message, AsSCM<A>... args)
    {
        try {
            Held held{SchemeArg<ParameterOf<A>>::Convert(args)...};
            if constexpr (std::is_trivially_destructible_v<Held>) {
                return Run(held);
            } else {
                // A Scheme error raised inside the body abandons this frame.
                UnwindCleanup cleanup(DestroyObject<Held>, &held);
                return Run(held);
            }
        } catch (const std::exception& e) {
            message = NativeErrorMessage(e.what());
        } catch (...) {
            message = NativeErrorMessage("unknown native exception");
        }
        return UnspecifiedSCM();
    }

    static SCM Run(Held& held)
    {
        return std::apply(
            [](auto&... h) -> SCM {
                if constexpr (std::is_void_v<R>) {
                    Function(SchemeArg<ParameterOf<A>>::Pass(h)...);
                    return UnspecifiedSCM();
                } else {
                    return SchemeResult<std::remove_cvref_t<R>>::Make(Function(SchemeArg<ParameterOf<A>>::Pass(h)...));
                }
            },
            held);
    }
};

template <SchemeName Name, auto Function>
SchemeProcedure MakeSchemeProcedure()
{
    using Signature = std::remove_pointer_t<decltype(Function)>;
    using Wrapper = SchemeWrapper<Name, Function, Signature>;
    return SchemeProcedure{Name.value, reinterpret_cast<void*>(&Wrapper::Call), Wrapper::kArity, 0, false};
}

} // namespace detail
} // namespace PN

#define PN_SCHEME_PROCEDURE(name, function) (::PN::detail::MakeSchemeProcedure<name, &function>())
