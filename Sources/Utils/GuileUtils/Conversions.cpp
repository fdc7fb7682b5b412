/*
 * Moves numbers, characters, text, pairs and keywords between C++ and the Guile interpreter, as
 * the compiled half of the conversion templates. Outgoing text is repaired into valid UTF-8 before
 * the interpreter sees it. Incoming values are type-checked first and range-checked where the
 * target is narrower, and a mismatch raises a Scheme error that leaves by a non-local exit. The
 * list, pair and tuple templates reach the interpreter through the small wrappers in the detail
 * namespace, and use the dynwind guard there to release C++ objects when such an exit passes
 * through them.
 */
#include "Utils/GuileUtils/Conversions.h"

#include "Utils/Assert.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/TextEncoding.h"

#include <libguile.h>

#include <cstdlib>
#include <memory>

namespace PN {

SCM ToSCM(bool b)
{
    AssertGuileMode();
    return scm_from_bool(b);
}

SCM ToSCM(char c)
{
    AssertGuileMode();
    // Going through unsigned char keeps bytes above 127 valid where char is signed: byte 0xE9
    // would be -23, but becomes character 233.
    return SCM_MAKE_CHAR(static_cast<unsigned char>(c));
}

SCM ToSCM(signed char i)
{
    AssertGuileMode();
    return scm_from_int8(i);
}

SCM ToSCM(unsigned char i)
{
    AssertGuileMode();
    return scm_from_uint8(i);
}

SCM ToSCM(short i)
{
    AssertGuileMode();
    return scm_from_short(i);
}

SCM ToSCM(unsigned short i)
{
    AssertGuileMode();
    return scm_from_ushort(i);
}

SCM ToSCM(int i)
{
    AssertGuileMode();
    return scm_from_int(i);
}

SCM ToSCM(unsigned i)
{
    AssertGuileMode();
    return scm_from_uint(i);
}

SCM ToSCM(long i)
{
    AssertGuileMode();
    return scm_from_long(i);
}

SCM ToSCM(unsigned long i)
{
    AssertGuileMode();
    return scm_from_ulong(i);
}

SCM ToSCM(long long i)
{
    AssertGuileMode();
    return scm_from_long_long(i);
}

SCM ToSCM(unsigned long long i)
{
    AssertGuileMode();
    return scm_from_ulong_long(i);
}

SCM ToSCM(float f)
{
    AssertGuileMode();
    return scm_from_double(static_cast<double>(f));
}

SCM ToSCM(double d)
{
    AssertGuileMode();
    return scm_from_double(d);
}

SCM ToSCM(std::string_view text)
{
    AssertGuileMode();
    // Repaired first: the interpreter refuses malformed UTF-8 with an error.
    const std::string valid = ValidUTF8(std::string(text));
    // The explicit length lets embedded NUL bytes through.
    return scm_from_utf8_stringn(valid.data(), valid.size());
}

SCM ToSCM(const char* text)
{
    // Null is replaced first, because building a string_view from a null pointer is undefined.
    return ToSCM(std::string_view(text ? text : ""));
}

SCM ToSCM(const std::string& text)
{
    return ToSCM(std::string_view(text));
}

SCM ToSCM(const std::map<std::string, std::string>& items)
{
    SCM list = SCM_EOL;
    // Consing puts each entry in front, so walking backwards yields ascending keys: for a and b,
    // (b . 2) is consed first, then (a . 1) lands before it.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        SCM key = ToSCM(it->first);
        list = scm_cons(scm_cons(key, ToSCM(it->second)), list);
    }
    return list;
}

SCM ToSCM(SCM value)
{
    AssertGuileMode();
    return value;
}

SCM ToSCM(const GuileSymbol& symbol)
{
    AssertGuileMode();
    const std::string valid = ValidUTF8(symbol.Name());
    return scm_from_utf8_symboln(valid.data(), valid.size());
}

SCM ToSCM(const GuileKeyword& keyword)
{
    return keyword.Get();
}

SCM BytesToSCM(const std::string& bytes)
{
    AssertGuileMode();
    // Latin-1 maps each byte to one character, so nothing is repaired and the length is kept;
    // BytesFromSCM gets the same bytes back.
    return scm_from_latin1_stringn(bytes.data(), bytes.size());
}

std::string BytesFromSCM(SCM text, unsigned long position, const char* caller)
{
    AssertGuileMode();
    if (!scm_is_string(text))
        scm_wrong_type_arg_msg(caller, static_cast<int>(position), text, "string");
    const size_t length = scm_c_string_length(text);
    std::string bytes(length, '\0');
    // Characters above 255 lose their high bits without an error: U+03BB becomes byte 0xBB.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(SCM_CHAR(scm_c_string_ref(text, i)) & 0xFF);
    return bytes;
}

namespace {
std::string FormatText(const char* directive, SCM value)
{
    AssertGuileMode();
    // A destination of #f makes simple-format return the text as a string instead of printing it.
    SCM text = scm_simple_format(SCM_BOOL_F, scm_from_utf8_string(directive), scm_list_1(value));
    return FromSCM<std::string>(text);
}
} // namespace

std::string DisplayText(SCM value)
{
    return FormatText("~A", value);
}

std::string WriteText(SCM value)
{
    return FormatText("~S", value);
}

GuileKeyword::GuileKeyword(SCM keyword)
{
    AssertGuileMode();
    if (!scm_is_keyword(keyword))
        scm_wrong_type_arg_msg("GuileKeyword", 1, keyword, "keyword");
    name_ = FromSCM<std::string>(scm_symbol_to_string(scm_keyword_to_symbol(keyword)));
    // Protected explicitly, so the keyword's survival does not depend on the collector finding
    // this object.
    scm_gc_protect_object(keyword);
    keyword_.store(keyword);
}

// Makes no interpreter call, so copying needs no Guile mode. The copied pointer may still be null;
// Get then builds the keyword from the name.
GuileKeyword::GuileKeyword(const GuileKeyword& other) : name_(other.name_), keyword_(other.keyword_.load())
{
}

SCM GuileKeyword::Get() const
{
    AssertGuileMode();
    SCM keyword = keyword_.load(std::memory_order_acquire);
    if (!keyword) {
        // Keywords are interned, so two threads racing here make the same one.
        const std::string valid = ValidUTF8(name_);
        keyword = scm_symbol_to_keyword(scm_from_utf8_symboln(valid.data(), valid.size()));
        scm_gc_protect_object(keyword);
        // Stored only after protection, with release order matching the acquire load above, so a
        // thread that sees a non-null pointer gets a finished, protected keyword.
        keyword_.store(keyword, std::memory_order_release);
    }
    return keyword;
}

bool operator==(const GuileKeyword& a, const GuileKeyword& b)
{
    // Identity is enough because keywords are interned. Get may have to create them, so comparing
    // needs Guile mode too.
    return scm_is_eq(a.Get(), b.Get());
}

bool FromSCMHelper<bool>::Impl(SCM value, unsigned long, const char*)
{
    AssertGuileMode();
    return scm_is_true(value); // false only for #f and #nil
}

char FromSCMHelper<char>::Impl(SCM value, unsigned long position, const char* caller)
{
    AssertGuileMode();
    if (!SCM_CHARP(value))
        scm_wrong_type_arg_msg(caller, static_cast<int>(position), value, "character");
    const scm_t_wchar code = SCM_CHAR(value);
    if (code > 255)
        scm_out_of_range_pos(caller, value, scm_from_ulong(position));
    // Codes 128 to 255 turn negative where char is signed, but keep their bit pattern, so
    // ToSCM(char) restores the same character.
    return static_cast<char>(code);
}

double FromSCMHelper<double>::Impl(SCM value, unsigned long position, const char* caller)
{
    AssertGuileMode();
    // Exact numbers count as real too, so 1/2 is accepted and gives 0.5.
    if (!scm_is_real(value))
        scm_wrong_type_arg_msg(caller, static_cast<int>(position), value, "real number");
    return scm_to_double(value);
}

float FromSCMHelper<float>::Impl(SCM value, unsigned long position, const char* caller)
{
    return static_cast<float>(FromSCM<double>(value, position, caller));
}

std::string FromSCMHelper<std::string>::Impl(SCM value, unsigned long position, const char* caller)
{
    AssertGuileMode();
    if (!scm_is_string(value))
        scm_wrong_type_arg_msg(caller, static_cast<int>(position), value, "string");
    size_t length = 0;
    // The interpreter returns a malloc'ed buffer that the caller must free. It is not
    // NUL-terminated when a length is requested, so the string is built from pointer and length.
    std::unique_ptr<char, decltype(&std::free)> bytes(scm_to_utf8_stringn(value, &length), &std::free);
    return std::string(bytes.get(), length);
}

GuileSymbol FromSCMHelper<GuileSymbol>::Impl(SCM value, unsigned long position, const char* caller)
{
    AssertGuileMode();
    if (!scm_is_symbol(value))
        scm_wrong_type_arg_msg(caller, static_cast<int>(position), value, "symbol");
    return GuileSymbol(FromSCM<std::string>(scm_symbol_to_string(value)));
}

namespace detail {

SCM EmptyList()
{
    return SCM_EOL;
}

SCM Cons(SCM car, SCM cdr)
{
    return scm_cons(car, cdr);
}

bool IsPair(SCM value)
{
    return scm_is_pair(value);
}

SCM Car(SCM pair)
{
    // SCM_CAR does no type check in normal builds, so callers must test IsPair first; the same
    // holds for Cdr.
    return SCM_CAR(pair);
}

SCM Cdr(SCM pair)
{
    return SCM_CDR(pair);
}

int64_t SignedFromSCM(SCM value, unsigned long position, const char* caller, int64_t min, int64_t max)
{
    AssertGuileMode();
    // Tested apart from the range so that the error fits the cause: for a signed char, 2.0 is a
    // wrong type, while 300 is an exact integer out of range.
    if (!scm_is_exact_integer(value))
        scm_wrong_type_arg_msg(caller, static_cast<int>(position), value, "exact integer");
    if (!scm_is_signed_integer(value, min, max))
        scm_out_of_range_pos(caller, value, scm_from_ulong(position));
    return scm_to_int64(value);
}

uint64_t UnsignedFromSCM(SCM value, unsigned long position, const char* caller, uint64_t max)
{
    AssertGuileMode();
    if (!scm_is_exact_integer(value))
        scm_wrong_type_arg_msg(caller, static_cast<int>(position), value, "exact integer");
    // A negative integer passes the type check above and is reported here as out of range.
    if (!scm_is_unsigned_integer(value, 0, max))
        scm_out_of_range_pos(caller, value, scm_from_ulong(position));
    return scm_to_uint64(value);
}

void NotAPair(SCM value, unsigned long position, const char* caller, const char* function, int line)
{
    // Reported first, because raising the Scheme error does not return.
    PN::Assertion("scm_is_pair(s)", __FILE__, line, function);
    scm_wrong_type_arg_msg(caller, static_cast<int>(position), value, "pair");
}

void CircularList(SCM list, unsigned long position, const char* caller)
{
    scm_wrong_type_arg_msg(caller, static_cast<int>(position), list, "list that is not circular");
}

UnwindCleanup::UnwindCleanup(void (*cleanup)(void*), void* object)
{
    // Flag 0 makes the context non-rewindable, so a continuation cannot re-enter a scope whose
    // objects the handler has already destroyed.
    scm_dynwind_begin(static_cast<scm_t_dynwind_flags>(0));
    // Without the explicit-wind flag, the handler is skipped on a normal scm_dynwind_end, leaving
    // the object to its own destructor and avoiding a double destroy.
    scm_dynwind_unwind_handler(cleanup, object, static_cast<scm_t_wind_flags>(0));
}

UnwindCleanup::~UnwindCleanup()
{
    // Closes the innermost dynwind context, so guards must end in reverse order of creation, as
    // scoped locals do. On a non-local exit this destructor is bypassed and the interpreter
    // unwinds the context itself.
    scm_dynwind_end();
}

} // namespace detail
} // namespace PN
