#pragma once
// Native values into Scheme (ToSCM) and back (FromSCM).
//
//   SCM list = PN::ToSCM(std::vector<int>{1, 2, 3});
//   auto pairs = PN::FromSCM<std::vector<std::pair<PN::GuileSymbol, std::string>>>(s, 2, "set-tags");
//
// Every conversion needs Guile mode (outside it logs "Should be in Guile mode."
// and goes on). ToSCM never fails for a valid native value; texts are repaired
// into valid UTF-8 first, so no byte sequence can fail.
//
// FromSCM<T>(value, position, caller) raises the interpreter's own errors on
// bad input (wrong-type-arg, out-of-range), naming `caller` and the argument
// position (0: no position). Such an error leaves by a Scheme non-local exit,
// not a C++ exception: convert before making C++ objects that own memory, or
// keep them under a dynwind unwind handler (as the list conversions here do).
// Circular lists are refused rather than walked forever.
//
// Overloads cover the fundamental types only: int64_t, size_t and friends are
// aliases of them, so no two overloads can collide on LP64.
//
// A type adds itself with an overload of ToSCM in its own namespace and a
// specialisation of FromSCMHelper (see MCEnsemble.h).

#include "Utils/GuileUtils/GuileSymbol.h"
#include "Utils/GuileUtils/SCMFwd.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace PN {

// ------------------------------------------------------------ native to Scheme

SCM ToSCM(bool b);
SCM ToSCM(char c); // the character whose code is the byte's unsigned value
SCM ToSCM(signed char i);
SCM ToSCM(unsigned char i);
SCM ToSCM(short i);
SCM ToSCM(unsigned short i);
SCM ToSCM(int i);
SCM ToSCM(unsigned i);
SCM ToSCM(long i);
SCM ToSCM(unsigned long i);
SCM ToSCM(long long i);
SCM ToSCM(unsigned long long i);
SCM ToSCM(float f); // widened to double
SCM ToSCM(double d);
SCM ToSCM(const char* text);
SCM ToSCM(const std::string& text);
SCM ToSCM(std::string_view text);
SCM ToSCM(SCM value);
SCM ToSCM(const GuileSymbol& symbol);
SCM ToSCM(const GuileKeyword& keyword);
// ((key . value) ...) in key order; '() when empty.
SCM ToSCM(const std::map<std::string, std::string>& items);
template <typename A, typename B>
SCM ToSCM(const std::pair<A, B>& pair); // (a . b)
template <typename T, typename Alloc>
SCM ToSCM(const std::vector<T, Alloc>& items); // a proper list
template <typename... T>
SCM ToSCM(const std::tuple<T...>& items); // a proper list

// A proper list of the converted arguments.
template <typename... T>
SCM ListToSCM(const T&... items);

// A Scheme string with one character per byte (codes 0 … 255), for raw bytes.
SCM BytesToSCM(const std::string& bytes);
// One byte per character of a Scheme string: the low 8 bits of each code.
std::string BytesFromSCM(SCM text, unsigned long position = 0, const char* caller = "BytesFromSCM");

// The value as display (~A) and write (~S) show it, in UTF-8.
std::string DisplayText(SCM value);
std::string WriteText(SCM value);

// ------------------------------------------------------------ Scheme to native

template <typename T>
T FromSCM(SCM value, unsigned long position = 0, const char* caller = "FromSCM")
{
    return FromSCMHelper<std::remove_cv_t<T>>::Impl(value, position, caller);
}

namespace detail {
// Small wrappers so that the templates below need no interpreter headers.
SCM EmptyList();
SCM Cons(SCM car, SCM cdr);
bool IsPair(SCM value);
SCM Car(SCM pair);
SCM Cdr(SCM pair);
int64_t SignedFromSCM(SCM value, unsigned long position, const char* caller, int64_t min, int64_t max);
uint64_t UnsignedFromSCM(SCM value, unsigned long position, const char* caller, uint64_t max);
// Reports the assertion "scm_is_pair(s)" from `function`, then raises the
// wrong-type error (expecting a pair) for the missing car or cdr.
[[noreturn]] void NotAPair(SCM value, unsigned long position, const char* caller, const char* function, int line);
[[noreturn]] void CircularList(SCM list, unsigned long position, const char* caller);

// A dynwind context whose handler runs only if the scope is left by a Scheme
// non-local exit: it frees what the scope's C++ objects own.
class UnwindCleanup {
public:
    UnwindCleanup(void (*cleanup)(void*), void* object);
    ~UnwindCleanup();
    UnwindCleanup(const UnwindCleanup&) = delete;
    UnwindCleanup& operator=(const UnwindCleanup&) = delete;
};

// Calls f with each element of a list, up to the first tail that is not a
// pair; raises on a circular list.
template <typename F>
void ForEachInList(SCM list, unsigned long position, const char* caller, F&& f)
{
    SCM tortoise = list;
    size_t steps = 0, limit = 2;
    for (SCM l = list; IsPair(l);) {
        f(Car(l));
        l = Cdr(l);
        if (l == tortoise)
            CircularList(list, position, caller);
        if (++steps == limit) { // Brent: move the tortoise at powers of two
            tortoise = l;
            limit *= 2;
            steps = 0;
        }
    }
}

// An unwind handler that ends the life of an object whose frame a Scheme
// non-local exit abandons (its destructor would never run).
template <typename T>
void DestroyObject(void* object)
{
    std::destroy_at(static_cast<T*>(object));
}
} // namespace detail

template <>
struct FromSCMHelper<bool> {
    // #f and the Emacs-Lisp nil are false; everything else, 0 and '() included, is true.
    static bool Impl(SCM value, unsigned long position, const char* caller);
};

template <>
struct FromSCMHelper<char> {
    // A character of code 0 … 255.
    static char Impl(SCM value, unsigned long position, const char* caller);
};

template <typename T>
struct FromSCMHelper<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                         !std::is_same_v<T, char>>> {
    // An exact integer within T's range.
    static T Impl(SCM value, unsigned long position, const char* caller)
    {
        if constexpr (std::is_signed_v<T>)
            return static_cast<T>(detail::SignedFromSCM(value, position, caller, std::numeric_limits<T>::min(),
                                                         std::numeric_limits<T>::max()));
        else
            return static_cast<T>(detail::UnsignedFromSCM(value, position, caller, std::numeric_limits<T>::max()));
    }
};

template <>
struct FromSCMHelper<double> {
    static double Impl(SCM value, unsigned long position, const char* caller); // any real
};

template <>
struct FromSCMHelper<float> {
    static float Impl(SCM value, unsigned long position, const char* caller); // any real, narrowed
};

template <>
struct FromSCMHelper<std::string> {
    static std::string Impl(SCM value, unsigned long position, const char* caller); // a string, in UTF-8
};

template <>
struct FromSCMHelper<GuileSymbol> {
    static GuileSymbol Impl(SCM value, unsigned long position, const char* caller); // a symbol
};

template <>
struct FromSCMHelper<SCM> {
    static SCM Impl(SCM value, unsigned long, const char*) { return value; }
};

// A pair: car to A, cdr to B.
template <typename A, typename B>
struct FromSCMHelper<std::pair<A, B>> {
    static std::pair<A, B> Impl(SCM s, unsigned long position, const char* caller)
    {
        if (!detail::IsPair(s))
            detail::NotAPair(s, position, caller, __PRETTY_FUNCTION__, __LINE__);
        std::pair<A, B> result;
        if constexpr (std::is_trivially_destructible_v<std::pair<A, B>>) {
            result.first = FromSCM<A>(detail::Car(s), position, caller);
            result.second = FromSCM<B>(detail::Cdr(s), position, caller);
        } else {
            detail::UnwindCleanup cleanup(detail::DestroyObject<std::pair<A, B>>, &result);
            result.first = FromSCM<A>(detail::Car(s), position, caller);
            result.second = FromSCM<B>(detail::Cdr(s), position, caller);
        }
        return result;
    }
};

// A list: element i to type i.
template <typename... T>
struct FromSCMHelper<std::tuple<T...>> {
    static std::tuple<T...> Impl(SCM s, unsigned long position, const char* caller)
    {
        std::tuple<T...> result;
        auto fill = [&] {
            SCM rest = s;
            std::apply(
                [&](auto&... element) {
                    ((Next(rest, position, caller, element)), ...);
                },
                result);
        };
        if constexpr (std::is_trivially_destructible_v<std::tuple<T...>>) {
            fill();
        } else {
            detail::UnwindCleanup cleanup(detail::DestroyObject<std::tuple<T...>>, &result);
            fill();
        }
        return result;
    }

private:
    template <typename E>
    static void Next(SCM& rest, unsigned long position, const char* caller, E& element)
    {
        if (!detail::IsPair(rest))
            detail::NotAPair(rest, position, caller, __PRETTY_FUNCTION__, __LINE__);
        element = FromSCM<E>(detail::Car(rest), position, caller);
        rest = detail::Cdr(rest);
    }
};

// A list, up to its first tail that is not a pair; every element converted to T.
template <typename T, typename Alloc>
struct FromSCMHelper<std::vector<T, Alloc>> {
    static std::vector<T, Alloc> Impl(SCM s, unsigned long position, const char* caller)
    {
        std::vector<T, Alloc> result;
        detail::UnwindCleanup cleanup(detail::DestroyObject<std::vector<T, Alloc>>, &result);
        detail::ForEachInList(s, position, caller,
                              [&](SCM element) { result.push_back(FromSCM<T>(element, position, caller)); });
        return result;
    }
};

// ------------------------------------------------------------ templates

template <typename A, typename B>
SCM ToSCM(const std::pair<A, B>& pair)
{
    SCM car = ToSCM(pair.first);
    return detail::Cons(car, ToSCM(pair.second));
}

template <typename T, typename Alloc>
SCM ToSCM(const std::vector<T, Alloc>& items)
{
    SCM list = detail::EmptyList();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        list = detail::Cons(ToSCM(*it), list);
    return list;
}

template <typename... T>
SCM ListToSCM(const T&... items)
{
    // Converted first, in order, into an array on this stack, where the
    // collector sees them.
    SCM converted[sizeof...(T) + 1] = {ToSCM(items)..., nullptr};
    SCM list = detail::EmptyList();
    for (size_t i = sizeof...(T); i-- > 0;)
        list = detail::Cons(converted[i], list);
    return list;
}

template <typename... T>
SCM ToSCM(const std::tuple<T...>& items)
{
    return std::apply([](const auto&... item) { return ListToSCM(item...); }, items);
}

} // namespace PN
