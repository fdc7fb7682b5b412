// JSON text to Scheme values in one pass of the iterative reader: nothing on
// the native stack grows with the nesting, and the bound on depth turns
// deeper text into a parse failure.
//
// The containers being built hang from one Scheme list held by the builder
// on this stack, where the collector sees it; a native vector of Scheme
// values would be invisible to the collector.

#include "SchemeFunctions/SchemeJson.h"

#include "Utils/JsonNumber.h"

#include <libguile.h>
#include <rapidjson/reader.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace PN {
namespace {

enum class Frame : char { Array, AssociationList, HashTable };

class SchemeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, SchemeBuilder> {
public:
    explicit SchemeBuilder(bool associationLists) : associationLists_(associationLists) {}

    SCM Result() const { return root_; }

    bool Null() { return Add(SCM_EOL); }
    bool Bool(bool b) { return Add(scm_from_bool(b)); }
    bool Int(int i) { return Add(scm_from_int32(i)); }
    bool Uint(unsigned u) { return Add(scm_from_uint32(u)); }
    bool Int64(int64_t i) { return Add(scm_from_int64(i)); }
    bool Uint64(uint64_t u) { return Add(scm_from_uint64(u)); }
    bool Double(double d) { return Add(scm_from_double(d)); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        JsonNumber number;
        if (ParseJsonNumber(std::string_view(text, length), number) != JsonNumberText::ok)
            return false; // beyond a double: not a number a script can hold
        switch (number.kind) {
        case JsonNumber::signedInteger:
            return Add(scm_from_int64(number.signedValue));
        case JsonNumber::unsignedInteger:
            return Add(scm_from_uint64(number.unsignedValue));
        case JsonNumber::real:
            break;
        }
        return Add(scm_from_double(number.realValue));
    }
    bool String(const char* text, rapidjson::SizeType length, bool) { return Add(Text(text, length)); }

    bool StartObject()
    {
        return Open(associationLists_ ? Frame::AssociationList : Frame::HashTable);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        scm_set_cdr_x(SCM_CAR(open_), Text(text, length)); // the frame's pending name
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(Frame::Array); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

private:
    // Strings end at their first NUL, as the scripts have always read them.
    static SCM Text(const char* text, rapidjson::SizeType length)
    {
        const void* nul = memchr(text, 0, length);
        const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
        return scm_from_utf8_stringn(text, n);
    }

    bool Open(Frame kind)
    {
        if (kinds_.size() >= static_cast<size_t>(kSchemeJsonMaxDepth))
            return false;
        // (contents . pending name): contents is the reversed list, the
        // association list (members put in front) or the table.
        SCM contents = kind == Frame::HashTable ? scm_c_make_hash_table(7) : SCM_EOL;
        open_ = scm_cons(scm_cons(contents, SCM_BOOL_F), open_);
        kinds_.push_back(kind);
        return true;
    }

    bool Close()
    {
        SCM frame = SCM_CAR(open_);
        open_ = SCM_CDR(open_);
        const Frame kind = kinds_.back();
        kinds_.pop_back();
        return Add(kind == Frame::Array ? scm_reverse_x(SCM_CAR(frame), SCM_EOL) : SCM_CAR(frame));
    }

    bool Add(SCM value)
    {
        if (kinds_.empty()) {
            root_ = value;
            return true;
        }
        SCM frame = SCM_CAR(open_);
        switch (kinds_.back()) {
        case Frame::Array:
            SCM_SETCAR(frame, scm_cons(value, SCM_CAR(frame)));
            break;
        case Frame::AssociationList:
            SCM_SETCAR(frame, scm_cons(scm_cons(SCM_CDR(frame), value), SCM_CAR(frame)));
            break;
        case Frame::HashTable:
            scm_hash_set_x(SCM_CAR(frame), SCM_CDR(frame), value); // a repeated name keeps its last value
            break;
        }
        return true;
    }

    const bool associationLists_;
    SCM root_ = SCM_EOL;
    SCM open_ = SCM_EOL;       // the frames of the open containers, innermost first
    std::vector<Frame> kinds_; // their kinds, innermost last
};

} // namespace

SCM JsonToScheme(const char* text, bool objectsAsAssociationLists)
{
    SchemeBuilder builder(objectsAsAssociationLists);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text ? text : "");
    // Numbers as text, read by ParseJsonNumber: the reader's fast path
    // misreads about one decimal fraction in four by an ulp or more, and its
    // full-precision path some zeros; text from other programs (web replies,
    // python) must round-trip. Validated encoding:
    // text from a Scheme string is always UTF-8, but a native caller's
    // malformed bytes must fail the parse, not the interpreter's decoder.
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseValidateEncodingFlag;
    const rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, builder);
    SCM result = ok ? builder.Result() : SCM_EOL;
    scm_remember_upto_here_1(result);
    return result;
}

} // namespace PN
