// Scheme values to compact JSON, written as the value is walked (no document
// in between). Walks are recursive over nesting only, which is bounded; list
// elements are followed iteratively, with a cycle check on the tails.

#include "SchemeFunctions/SchemeJson.h"

#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <libguile.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace PN {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// scm_to_utf8_stringn returns memory from malloc, so unique_ptr must release it with free; its
// default delete would be undefined behaviour.
struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};

// Failures leave as C++ exceptions so that the buffers and UTF-8 copies held at each level of the
// walk are destroyed on the way out.
[[noreturn]] void Unconvertible(const std::string& message)
{
    throw std::runtime_error(message);
}

// scm_hash_map_to_list wants a Scheme procedure, not a C function, so cons is fetched from the
// guile module once and kept from collection for the rest of the process.
SCM ConsProcedure()
{
    static SCM cons = scm_gc_protect_object(scm_variable_ref(scm_c_public_variable("guile", "cons")));
    return cons;
}

// The text of a string, symbol or keyword; false for anything else.
bool NameText(SCM value, SCM& text)
{
    if (scm_is_string(value))
        text = value;
    else if (scm_is_symbol(value))
        text = scm_symbol_to_string(value);
    else if (scm_is_keyword(value))
        text = scm_symbol_to_string(scm_keyword_to_symbol(value));
    else
        return false;
    return true;
}

// Writes one value at a time to a borrowed writer, which must outlive the walk. The depth passed
// along counts the containers already open around the value.
class JsonWalk {
public:
    explicit JsonWalk(Writer& writer) : writer_(writer) {}

    void Write(SCM value, int depth)
    {
        SCM text;
        if (NameText(value, text)) {
            WriteString(text);
        } else if (scm_is_null(value)) { // '() and #nil
            writer_.StartArray();
            writer_.EndArray();
        } else if (scm_is_pair(value)) {
            WriteList(value, depth + 1);
        } else if (scm_is_exact_integer(value)) {
            // The range is tested first so that the plain conversion below cannot raise.
            // 9223372036854775808, one past INT64_MAX, takes the guarded call and leaves with the
            // interpreter's error.
            if (!scm_is_signed_integer(value, INT64_MIN, INT64_MAX))
                CatchSchemeError([&] { return scm_to_int64(value); }); // the interpreter's range error
            writer_.Int64(scm_to_int64(value));
        } else if (scm_is_real(value)) {
            // Exact fractions arrive here too, as they are real but not exact integers: 1/2 is
            // written as 0.5. Infinities are refused along with NaN.
            const double d = scm_to_double(value);
            if (!std::isfinite(d))
                Unconvertible("Can't convert " + WriteText(value) + " to json.");
            writer_.Double(d);
        } else if (scm_is_number(value)) {
            CatchSchemeError([&] { return scm_to_double(value); }); // the interpreter's wrong-type error
            Unconvertible("SCMToValue, unhandled type");
        } else if (scm_is_bool(value)) {
            writer_.Bool(scm_is_true(value));
        } else if (scm_is_true(scm_hash_table_p(value))) {
            WriteTable(value, depth + 1);
        } else {
            Unconvertible("SCMToValue, unhandled type");
        }
    }

private:
    static void CheckDepth(int depth)
    {
        // The outermost container has depth 1, so 1000 nested arrays pass and the next one is
        // refused. This bounds the recursion, and it also ends a structure that contains itself
        // through an element or a table value.
        if (depth > kSchemeJsonMaxDepth)
            Unconvertible("Can't convert to json: nesting deeper than " + std::to_string(kSchemeJsonMaxDepth) +
                          " levels.");
    }

    void WriteString(SCM text)
    {
        size_t length = 0;
        // The length counts UTF-8 bytes and goes to the writer explicitly, so a NUL inside the
        // string does not cut it short.
        std::unique_ptr<char, FreeDeleter> utf8(scm_to_utf8_stringn(text, &length));
        writer_.String(utf8.get(), static_cast<rapidjson::SizeType>(length));
    }

    void WriteList(SCM list, int depth)
    {
        CheckDepth(depth);
        writer_.StartArray();
        // In a ring of cells A, B, C the tortoise starts at A and moves to C after two steps; the
        // walk then passes A and B and meets it at C. Elements already written do not matter,
        // since the exception discards the text.
        SCM tortoise = list;
        size_t steps = 0, limit = 2;
        SCM l = list;
        for (; scm_is_pair(l);) {
            Write(SCM_CAR(l), depth);
            l = SCM_CDR(l);
            if (scm_is_eq(l, tortoise))
                Unconvertible("Can't convert circular list to json.");
            if (++steps == limit) { // Brent: the tortoise jumps at powers of two
                tortoise = l;
                limit *= 2;
                steps = 0;
            }
        }
        // The loop stops at the first tail that is not a pair: '() for a proper list, but 2 for (1
        // . 2).
        if (!scm_is_null(l))
            Unconvertible("Can't convert dotted list to json.");
        writer_.EndArray();
    }

    void WriteTable(SCM table, int depth)
    {
        CheckDepth(depth);
        // The table is first copied into a list of (key . value) pairs, so the recursive walk runs
        // in plain C++ and not inside a callback from the interpreter.
        SCM entries = scm_hash_map_to_list(ConsProcedure(), table);
        writer_.StartObject();
        for (SCM l = entries; scm_is_pair(l); l = SCM_CDR(l)) {
            SCM key = SCM_CAAR(l), value = SCM_CDAR(l);
            SCM text;
            if (!NameText(key, text)) {
                // The value's own failure, if it has one, comes first.
                rapidjson::StringBuffer scratch;
                // The real writer has an open object and expects a key, so the value is tried on a
                // throwaway one. With the key 1 and a vector as value, the error is about the
                // vector.
                Writer scratchWriter(scratch);
                JsonWalk(scratchWriter).Write(value, depth);
                Unconvertible("Can't convert the hash-table key " + WriteText(key) +
                              " to json: keys are strings, symbols or keywords.");
            }
            size_t length = 0;
            std::unique_ptr<char, FreeDeleter> utf8(scm_to_utf8_stringn(text, &length));
            writer_.Key(utf8.get(), static_cast<rapidjson::SizeType>(length));
            // Freed before descending, so a deep walk does not hold a copy of every key on its
            // path.
            utf8.reset();
            Write(value, depth);
        }
        // Keeps the head of the list reachable for the collector until the loop is done, even if
        // the compiler no longer needs the variable.
        scm_remember_upto_here_1(entries);
        writer_.EndObject();
    }

    Writer& writer_;
};

} // namespace

std::string SchemeToJson(SCM value)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    JsonWalk(writer).Write(value, 0);
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace PN
