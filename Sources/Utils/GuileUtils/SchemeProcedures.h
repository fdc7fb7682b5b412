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
// A body with more parameters than the interpreter's native procedures take
// (ten) is registered with a rest list and takes exactly its count from it.
//
// An overloaded name is one dispatcher over its overloads, tried by count and
// then in precedence order (a class parameter before a boolean, an integer, a
// real, a string, anything else):
//
//   PN_SCHEME_DISPATCHER("new-point", "new_point", new_point_default, new_point_xy)
//
// Classes passed as pointer objects, their delete-X and GOOPS hooks and their
// field accessors come from SchemeClasses.h.
//
// The module's procedures are defined in the module's fixed order, whatever
// order the layers add their tables in (CorvelPrimitiveNames.inc); a name
// outside that list follows in the order it was added.

#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/GuileSymbol.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/GuileUtils/SCMFwd.h"

#include <algorithm>
#include <array>
#include <atomic>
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
    // A procedure with setter: no function of its own, made from the getter
    // and setter of these names, which are registered before it.
    const char* getter = nullptr;
    const char* setter = nullptr;
};

// The position of a name in the module's fixed order, or -1.
int CorvelPrimitiveOrder(const char* name);

// Appends procedures to the table, in order. Called after the module exists
// (in Guile mode), they are defined in it at once.
void AddSchemeProcedures(std::span<const SchemeProcedure> procedures);

// Procedures whose bodies are in an object opened on first use, each defined
// now with `function` a jump through slots[i]: the first call opens the
// object, whose own AddSchemeProcedures of the same name then fills the slot
// rather than defining the name again. Before the module is defined.
void AddLazySchemeProcedures(std::span<const SchemeProcedure> procedures, void** slots);

// A program whose window procedures live in an object of their own says so
// before any layer registers its procedures: the layers then leave their
// window tables out, and the program defines those procedures itself
// (AddLazySchemeProcedures).
void LeaveWindowProceduresOut();
bool WindowProceduresLeftOut();

// The table so far, in the order the layers added it.
std::vector<SchemeProcedure> RegisteredSchemeProcedures();

// The names as the module defined (and exported) them, in that order.
std::vector<std::string> CorvelPrimitiveDefinitionOrder();

// Creates the module `corvel-primitive`, defines every registered procedure
// in it, in registration order, and exports them all. Once, in Guile mode.
void DefineCorvelPrimitiveModule();
bool CorvelPrimitiveModuleDefined();

// Defines another module (test support, tools) from its own table: the
// procedures are defined in order and exported. In Guile mode.
void DefineSchemeModule(const char* moduleName, std::span<const SchemeProcedure> procedures);

// The Utils layer's procedures ("pref-has-changed", "log-message").
void RegisterUtilsSchemeProcedures();

// A function every native procedure calls with its Scheme name before it
// checks its arguments, or none. A run that starts some part of the program
// only when it is first wanted sets one and removes it once that is done, so
// the calls pay one load each.
using NativeCallGate = void (*)(const char* procedure);
void SetNativeCallGate(NativeCallGate gate);

// ------------------------------------------------------------ argument and result conversion

// SchemeArg<T>: Check(value, position, procedure) raises the Scheme error for a
// value the parameter refuses; Convert(value) makes a holder that cannot fail;
// Pass(holder) gives the native argument. Checking every argument before any
// conversion means no C++ object is alive when an error leaves the wrapper.
//
// Each also gives Matches(value), the test a dispatcher applies when it picks
// an overload, and kRank, the parameter's place in the overloads' precedence.
template <typename T, typename Enable = void>
struct SchemeArg;

// Pointer-object classes (SchemeClasses.h specialises the traits).
template <typename T>
struct SchemeClassTraits;
template <typename T>
concept SchemeClass = requires { SchemeClassTraits<T>::Record(); };

enum SchemeParameterRank { kRankClass, kRankBool, kRankInteger, kRankReal, kRankString, kRankOther };

namespace detail {
extern std::atomic<NativeCallGate> gNativeCallGate;
inline void PassNativeCallGate(const char* procedure)
{
    if (const NativeCallGate gate = gNativeCallGate.load(std::memory_order_acquire))
        gate(procedure);
}
bool IsExactInteger(SCM value);
bool IsReal(SCM value);
bool IsBooleanValue(SCM value); // #t, #f or #nil
bool IsString(SCM value);
bool IsSymbol(SCM value);
bool IsKeyword(SCM value);
void CheckSigned(SCM value, int position, const char* procedure, long long min, long long max);
void CheckUnsigned(SCM value, int position, const char* procedure, unsigned long long max);
void CheckReal(SCM value, int position, const char* procedure);
void CheckString(SCM value, int position, const char* procedure);
void CheckSymbol(SCM value, int position, const char* procedure);
void CheckKeyword(SCM value, int position, const char* procedure);
// The Scheme error of a native exception: key "pn-error", the procedure's
// name, the message, #f and #f. The exception is logged at the error level.
[[noreturn]] void RaiseNativeError(const char* procedure, SCM message);
SCM NativeErrorMessage(const std::exception& e);
SCM UnknownNativeErrorMessage();
} // namespace detail

template <>
struct SchemeArg<SCM> {
    static constexpr int kRank = kRankOther;
    static bool Matches(SCM) { return true; }
    static void Check(SCM, int, const char*) {}
    static SCM Convert(SCM value) { return value; }
    static SCM Pass(SCM value) { return value; }
};

template <>
struct SchemeArg<bool> {
    static constexpr int kRank = kRankBool;
    static bool Matches(SCM value) { return detail::IsBooleanValue(value); }
    static void Check(SCM, int, const char*) {}
    static bool Convert(SCM value) { return FromSCM<bool>(value); }
    static bool Pass(bool value) { return value; }
};

template <typename T>
struct SchemeArg<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr int kRank = kRankInteger;
    // Out of range passes here and fails in Check, as the conversion's error.
    static bool Matches(SCM value) { return detail::IsExactInteger(value); }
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
    static constexpr int kRank = kRankReal;
    static bool Matches(SCM value) { return detail::IsReal(value); }
    static void Check(SCM value, int position, const char* procedure) { detail::CheckReal(value, position, procedure); }
    static T Convert(SCM value) { return static_cast<T>(FromSCM<double>(value)); }
    static T Pass(T value) { return value; }
};

template <>
struct SchemeArg<const char*> {
    static constexpr int kRank = kRankString;
    static bool Matches(SCM value) { return detail::IsString(value); }
    static void Check(SCM value, int position, const char* procedure) { detail::CheckString(value, position, procedure); }
    static std::string Convert(SCM value) { return FromSCM<std::string>(value); }
    static const char* Pass(const std::string& value) { return value.c_str(); }
};

template <>
struct SchemeArg<std::string> {
    static constexpr int kRank = kRankString;
    static bool Matches(SCM value) { return detail::IsString(value); }
    static void Check(SCM value, int position, const char* procedure) { detail::CheckString(value, position, procedure); }
    static std::string Convert(SCM value) { return FromSCM<std::string>(value); }
    static const std::string& Pass(const std::string& value) { return value; }
};

template <>
struct SchemeArg<GuileKeyword> {
    static constexpr int kRank = kRankOther;
    static bool Matches(SCM value) { return detail::IsKeyword(value); }
    static void Check(SCM value, int position, const char* procedure) { detail::CheckKeyword(value, position, procedure); }
    static GuileKeyword Convert(SCM value) { return GuileKeyword(value); }
    static const GuileKeyword& Pass(const GuileKeyword& value) { return value; }
};

template <>
struct SchemeArg<GuileSymbol> {
    static constexpr int kRank = kRankOther;
    static bool Matches(SCM value) { return detail::IsSymbol(value); }
    static void Check(SCM value, int position, const char* procedure) { detail::CheckSymbol(value, position, procedure); }
    static GuileSymbol Convert(SCM value) { return FromSCM<GuileSymbol>(value); }
    static const GuileSymbol& Pass(const GuileSymbol& value) { return value; }
};

// Results: anything ToSCM converts; void is the unspecified value and a null
// C string is #f.
template <typename T, typename Enable = void>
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

// Class references keep their reference (the null-reference error names the
// parameter as written); every other parameter is taken by its plain type.
template <typename T>
using ParameterOf =
    std::conditional_t<std::is_reference_v<T> && SchemeClass<std::remove_cvref_t<T>>,
                       std::conditional_t<std::is_const_v<std::remove_reference_t<T>>,
                                          const std::remove_cvref_t<T>&, std::remove_cvref_t<T>&>,
                       std::remove_cvref_t<T>>;
template <typename>
using AsSCM = SCM;

template <SchemeName Name, auto Function, typename Signature>
struct SchemeWrapper;

void CollectRestArgumentsOf(SCM rest, SCM* arguments, int count, const char* procedure);
[[noreturn]] void RaiseWrongNumberOfArgumentsOf(const char* procedure);
[[noreturn]] void RaiseNoMatchingMethodOf(const char* procedure, const char* nativeName);

// The interpreter's native procedures take at most this many required arguments.
constexpr int kMaxFixedArity = 10;

template <SchemeName Name, auto Function, typename R, typename... A>
struct SchemeWrapper<Name, Function, R(A...)> {
    static constexpr int kArity = sizeof...(A);
    static constexpr std::array<int, sizeof...(A) + 1> kRanks{SchemeArg<ParameterOf<A>>::kRank..., 0};

    static SCM Call(AsSCM<A>... args)
    {
        NoteGuileThread();
        PassNativeCallGate(Name.value);
        int position = 0;
        (SchemeArg<ParameterOf<A>>::Check(args, ++position, Name.value), ...);
        (void)position;
        SCM message = nullptr;
        SCM deferredKey = nullptr, deferredArguments = nullptr; // on this stack, where the collector sees them
        SCM result = Invoke(message, deferredKey, deferredArguments, args...);
        // The body's C++ objects are gone by now.
        if (deferredKey)
            ThrowToScheme(deferredKey, deferredArguments);
        if (message)
            RaiseNativeError(Name.value, message);
        return result;
    }

    static SCM CallArray(const SCM* args) { return CallIndexed(args, std::index_sequence_for<A...>{}); }

    static bool Matches(const SCM* args) { return MatchesIndexed(args, std::index_sequence_for<A...>{}); }

    // The wrapper of a procedure with more than kMaxFixedArity parameters.
    static SCM CallRest(SCM rest)
    {
        NoteGuileThread();
        SCM args[sizeof...(A) + 1];
        CollectRestArgumentsOf(rest, args, kArity, Name.value);
        return CallArray(args);
    }

private:
    using Held = std::tuple<decltype(SchemeArg<ParameterOf<A>>::Convert(std::declval<SCM>()))...>;

    template <size_t... I>
    static SCM CallIndexed(const SCM* args, std::index_sequence<I...>)
    {
        (void)args;
        return Call(args[I]...);
    }

    template <size_t... I>
    static bool MatchesIndexed(const SCM* args, std::index_sequence<I...>)
    {
        (void)args;
        return (SchemeArg<ParameterOf<A>>::Matches(args[I]) && ...);
    }

    static SCM Invoke(SCM& message, SCM& deferredKey, SCM& deferredArguments, AsSCM<A>... args)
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
        } catch (const DeferredSchemeError& e) {
            // A Scheme error the body caught on its way (a conversion, WrapError):
            // raised as it is, once this frame is left.
            deferredKey = e.Key();
            deferredArguments = e.Arguments();
        } catch (const std::exception& e) {
            message = NativeErrorMessage(e);
        } catch (...) {
            message = UnknownNativeErrorMessage();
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


template <auto Function>
using SignatureOf = std::remove_pointer_t<decltype(Function)>;

// One overload of a dispatcher.
struct SchemeOverload {
    int arity;
    const int* ranks;
    bool (*matches)(const SCM*);
    SCM (*call)(const SCM*);
};

// Orders overloads by count, then by their parameters from the left: at the
// first position where two differ, the lower rank comes first.
void SortOverloads(SchemeOverload* overloads, size_t count);

template <SchemeName Name, SchemeName NativeName, auto... Functions>
struct SchemeDispatcher {
    static constexpr int kMaxArity = std::max({SchemeWrapper<Name, Functions, SignatureOf<Functions>>::kArity...});

    static SCM Call(SCM rest)
    {
        NoteGuileThread();
        SCM args[kMaxArity + 1];
        int count = 0;
        for (SCM l = rest; IsPair(l); l = Cdr(l)) {
            if (count == kMaxArity)
                RaiseWrongNumberOfArgumentsOf(Name.value);
            args[count++] = Car(l);
        }
        for (const SchemeOverload& overload : Overloads())
            if (overload.arity == count && overload.matches(args))
                return overload.call(args);
        RaiseNoMatchingMethodOf(Name.value, NativeName.value);
    }

private:
    static const std::array<SchemeOverload, sizeof...(Functions)>& Overloads()
    {
        static const std::array<SchemeOverload, sizeof...(Functions)> sorted = [] {
            std::array<SchemeOverload, sizeof...(Functions)> overloads{SchemeOverload{
                SchemeWrapper<Name, Functions, SignatureOf<Functions>>::kArity,
                SchemeWrapper<Name, Functions, SignatureOf<Functions>>::kRanks.data(),
                &SchemeWrapper<Name, Functions, SignatureOf<Functions>>::Matches,
                &SchemeWrapper<Name, Functions, SignatureOf<Functions>>::CallArray}...};
            SortOverloads(overloads.data(), overloads.size());
            return overloads;
        }();
        return sorted;
    }
};

template <SchemeName Name, auto Function>
SchemeProcedure MakeSchemeProcedure()
{
    using Wrapper = SchemeWrapper<Name, Function, SignatureOf<Function>>;
    if constexpr (Wrapper::kArity > kMaxFixedArity)
        return SchemeProcedure{Name.value, reinterpret_cast<void*>(&Wrapper::CallRest), 0, 0, true};
    else
        return SchemeProcedure{Name.value, reinterpret_cast<void*>(&Wrapper::Call), Wrapper::kArity, 0, false};
}

template <SchemeName Name, SchemeName NativeName, auto... Functions>
SchemeProcedure MakeSchemeDispatcher()
{
    using Dispatcher = SchemeDispatcher<Name, NativeName, Functions...>;
    return SchemeProcedure{Name.value, reinterpret_cast<void*>(&Dispatcher::Call), 0, 0, true};
}

} // namespace detail
} // namespace PN

#define PN_SCHEME_PROCEDURE(name, function) (::PN::detail::MakeSchemeProcedure<name, &function>())
// PN_SCHEME_DISPATCHER("scheme-name", "native_name", overload, overload...)
#define PN_SCHEME_DISPATCHER(name, nativeName, ...) \
    (::PN::detail::MakeSchemeDispatcher<name, nativeName, __VA_ARGS__>())
