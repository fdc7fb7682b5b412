// PN::Serial::Value to and from Scheme values.

#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Serial.h"
#include "Utils/TextEncoding.h"

#include <libguile.h>

namespace PN {
namespace Serial {

// Recurses into members and elements. An object becomes an association list keyed by symbols, an
// array a plain list. Null, an empty object and an empty array all become (), which Convert reads
// back as an empty array.
SCM ToSCM(const Value& value)
{
    AssertGuileMode();
    switch (value.Type()) {
    case obj_type: {
        // Built from the back so that the list keeps the key order.
        const Object& object = value.GetObject();
        SCM list = SCM_EOL;
        for (auto it = object.rbegin(); it != object.rend(); ++it) {
            // The symbol constructor expects valid UTF-8, so the key is repaired first.
            const std::string key = ValidUTF8(it->first);
            SCM symbol = scm_from_utf8_symboln(key.data(), key.size());
            list = scm_cons(scm_cons(symbol, ToSCM(it->second)), list);
        }
        return list;
    }
    case array_type: {
        const Array& array = value.GetArray();
        SCM list = SCM_EOL;
        // scm_cons prepends, so [1,2,3] is consed as 3, 2, 1 to give (1 2 3).
        for (auto it = array.rbegin(); it != array.rend(); ++it)
            list = scm_cons(ToSCM(*it), list);
        return list;
    }
    case str_type:
        return PN::ToSCM(value.GetString());
    case bool_type:
        return scm_from_bool(value.GetBool());
    case int_type:
        // Values from 2^63 up fit only the unsigned conversion.
        return value.IsUnsigned() ? scm_from_uint64(value.GetUInt64()) : scm_from_int64(value.GetInt64());
    case real_type:
        return scm_from_double(value.GetReal());
    case null_type:
        return SCM_EOL;
    }
    return SCM_EOL;
}

} // namespace Serial

namespace {

// Converts into `out` in place, so that everything made so far already hangs
// from the root, which the caller frees if a Scheme error abandons the walk.
void Convert(SCM s, Serial::Value& out, int depth, unsigned long position, const char* caller)
{
    if (scm_is_string(s)) {
        out = Serial::Value(FromSCM<std::string>(s, position, caller));
    } else if (scm_is_number(s)) {
        if (scm_is_exact_integer(s)) {
            // The signed range is tried first: 5 is stored signed, 2^63 unsigned, and 2^64 raises
            // an out-of-range error.
            if (scm_is_signed_integer(s, INT64_MIN, INT64_MAX))
                out = Serial::Value(static_cast<long long>(scm_to_int64(s)));
            else if (scm_is_unsigned_integer(s, 0, UINT64_MAX))
                out = Serial::Value(static_cast<unsigned long long>(scm_to_uint64(s)));
            else
                scm_out_of_range_pos(caller, s, scm_from_ulong(position));
        } else {
            // Exact fractions land here too, so 1/2 becomes 0.5.
            out = Serial::Value(scm_to_double(s));
        }
    } else if (scm_is_bool(s)) {
        out = Serial::Value(scm_is_true(s));
    } else if (scm_is_symbol(s)) {
        // Symbols become strings, so they return to Scheme as strings.
        out = Serial::Value(FromSCM<std::string>(scm_symbol_to_string(s)));
    } else if (scm_is_null(s)) {
        out = Serial::Value(Serial::Array());
    } else if (scm_is_pair(s)) {
        // The root has depth 0, so exactly kMaxDepth nested lists are accepted. Only pairs can
        // nest, so only they are checked.
        if (depth >= Serial::kMaxDepth)
            scm_misc_error(caller, "Nesting deeper than ~A levels.", scm_list_1(scm_from_int(Serial::kMaxDepth)));
        SCM first = SCM_CAR(s);
        // The first element alone decides. ((a . 1) (b . 2)) becomes an object, and so does ((a
        // b)), as {"a":["b"]}. Once chosen, a later member that is not a pair with a symbol key
        // raises an error.
        if (scm_is_pair(first) && scm_is_symbol(SCM_CAR(first))) {
            out = Serial::Value(Serial::Object());
            Serial::Object& object = out.GetObject();
            detail::ForEachInList(s, position, caller, [&](SCM member) {
                if (!scm_is_pair(member))
                    scm_wrong_type_arg_msg(caller, static_cast<int>(position), member, "pair");
                SCM key = SCM_CAR(member);
                if (!scm_is_symbol(key))
                    scm_wrong_type_arg_msg(caller, static_cast<int>(position), key, "symbol");
                // A repeated key: the later pair wins.
                Convert(SCM_CDR(member), object[FromSCM<std::string>(scm_symbol_to_string(key))], depth + 1,
                        position, caller);
            });
        } else {
            out = Serial::Value(Serial::Array());
            Serial::Array& array = out.GetArray();
            detail::ForEachInList(s, position, caller, [&](SCM element) {
                // The slot is added before it is filled, to keep partial results under the root.
                // The nested call never grows this array, so the reference to its last element
                // stays valid.
                array.emplace_back();
                Convert(element, array.back(), depth + 1, position, caller);
            });
        }
    } else {
        out = Serial::Value(); // vectors, characters, procedures, the unspecified value
    }
}

} // namespace

Serial::Value FromSCMHelper<Serial::Value>::Impl(SCM s, unsigned long position, const char* caller)
{
    AssertGuileMode();
    Serial::Value result;
    // A Scheme error leaves without running C++ destructors, so the cleanup must be registered
    // before Convert starts allocating.
    detail::UnwindCleanup cleanup(detail::DestroyObject<Serial::Value>, &result);
    Convert(s, result, 0, position, caller);
    return result;
}

} // namespace PN
