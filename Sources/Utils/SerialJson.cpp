/*
 * Turns Value trees into compact JSON text and JSON text back into trees. Writing walks the tree
 * through a RapidJSON writer whose output stream adjusts escapes on the way, while reals are laid
 * out here and inserted as raw text. Parse first runs RapidJSON's strict reader into a
 * ValueBuilder and, if that fails for a reason other than depth, starts over with the hand-written
 * LenientParser; ParseLenient and Read go to that parser directly. Both routes share the number
 * conversion, the depth limit, the UTF-8 repair and the rule that the first of a repeated key
 * stays. The caller's value is assigned after a parse has succeeded, so a ParseError leaves it as
 * it was.
 */
#include "Utils/SerialJson.h"
#include "Utils/StdoutArchive.h"

#include "Utils/Assert.h"
#include "Utils/JsonNumber.h"
#include "Utils/TextEncoding.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <string_view>

namespace PN {
namespace Serial {

ParseError::ParseError(int line, int column, const std::string& reason)
    : std::runtime_error("JSON parse error at line " + std::to_string(line) + ", column " +
                         std::to_string(column) + ": " + reason),
      line_(line), column_(column), reason_(reason)
{
}

namespace {

const char* const kTooDeep = "nesting deeper than 1000 levels";
static_assert(kMaxDepth == 1000, "keep kTooDeep in step with kMaxDepth");

// ---------------------------------------------------------------- writing

// Output of the RapidJSON writer. Inside strings the writer escapes control
// characters with upper-case hex and leaves DEL raw; we write both the way
// jq does (lower-case hex, DEL escaped) so that our text and jq's compare
// byte for byte.
class JqStyleOutput {
public:
    using Ch = char;
    explicit JqStyleOutput(std::string& out) : out_(out) {}

    void Put(char c)
    {
        if (hexLeft_ > 0) {
            --hexLeft_;
            out_ += (c >= 'A' && c <= 'F') ? char(c - 'A' + 'a') : c;
            return;
        }
        // The character after a backslash is consumed here, so the second backslash of an escaped
        // backslash doesn't open a new escape. For 'u' the next four characters are hex digits.
        if (escaping_) {
            escaping_ = false;
            if (c == 'u')
                hexLeft_ = 4;
            out_ += c;
            return;
        }
        if (c == '\\')
            escaping_ = true;
        // Testing single bytes is enough, because the bytes of a multi-byte UTF-8 character are
        // all 0x80 or above.
        if (c == '\x7f') {
            out_ += "\\u007f";
            return;
        }
        out_ += c;
    }
    // Part of RapidJSON's stream interface. Put appends straight to the string, so nothing is held
    // back.
    void Flush() {}

private:
    std::string& out_;
    bool escaping_ = false;
    int hexLeft_ = 0;
};

// The shortest text that reads back as the same double, laid out as jq lays
// out numbers (exponent form below 1e-4 and beyond the digits' reach, a sign
// and at least two exponent digits), plus ".0" when that text would read back
// as an integer: a real stays a real.
std::string RealText(double d)
{
    // NaN and the infinities have no JSON form and must be handled before the layout below, which
    // relies on finding an 'e' in the text. A NaN reads back as null, no longer a real.
    if (std::isnan(d))
        return "null";
    // An infinity becomes the largest finite double of its sign.
    if (std::isinf(d))
        return d > 0 ? "1.7976931348623157e+308" : "-1.7976931348623157e+308";
    char buffer[64];
    // Without a precision, to_chars gives the shortest digits that round-trip, such as 1.5e+03 for
    // 1500. The rest of the function only moves the point and pads zeros, so the value stays
    // exact.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    std::string sci(buffer, result.ptr);
    std::string out;
    size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    const size_t e = sci.find('e');
    std::string digits;
    // Collects the significant digits without sign or point: 1.5e+03 gives "15".
    for (size_t k = i; k < e; ++k)
        if (sci[k] != '.')
            digits += sci[k];
    const int exponent = std::stoi(sci.substr(e + 1));
    // For 1500 the exponent is 3, so point is 4 while count is 2: two zeros are missing before the
    // decimal point. Zero or a negative point means the value starts with "0.".
    const int point = exponent + 1; // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    // One digit allows a point up to 16, so 1e15 is written 1000000000000000.0 and 1e16 as 1e+16.
    // At the small end 0.0001 has point -3 and stays plain, while 0.00001 has point -4 and becomes
    // 1e-05.
    if (point <= -4 || point > count + 15) {
        out += digits[0];
        if (count > 1)
            out += '.' + digits.substr(1);
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const std::string magnitude = std::to_string(std::abs(exponent));
        if (magnitude.size() < 2)
            out += '0';
        out += magnitude;
        return out;
    }
    // 0.05 has the digit 5 and point -1, which gives "0.", one zero and "5".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
        return out;
    }
    // Whole numbers: 1500 becomes "15", two zeros and ".0". Zero takes this path too, as 0.0, or
    // -0.0 with its sign kept.
    if (point >= count) {
        out += digits;
        out.append(static_cast<size_t>(point - count), '0');
        out += ".0";
        return out;
    }
    // The point falls inside the digits: 12.5 has digits 125 and point 2.
    out += digits.substr(0, point) + '.' + digits.substr(point);
    return out;
}

using JsonWriter = rapidjson::Writer<JqStyleOutput>;

void WriteString(JsonWriter& writer, const std::string& text, bool key)
{
    // The writer is not set to validate encoding, so the bytes are repaired before they go out.
    // The copy must live until the call below has read its data.
    const std::string valid = ValidUTF8(text);
    const auto length = static_cast<rapidjson::SizeType>(valid.size());
    if (key)
        writer.Key(valid.data(), length);
    else
        writer.String(valid.data(), length);
}

void WriteValue(JsonWriter& writer, const Value& value)
{
    switch (value.Type()) {
    case obj_type:
        writer.StartObject();
        // The map iterates in key order, so equal objects give the same text however they were
        // built.
        for (const auto& [key, member] : value.GetObject()) {
            WriteString(writer, key, true);
            WriteValue(writer, member);
        }
        writer.EndObject();
        break;
    case array_type:
        writer.StartArray();
        for (const auto& element : value.GetArray())
            WriteValue(writer, element);
        writer.EndArray();
        break;
    case str_type:
        WriteString(writer, value.GetString(), false);
        break;
    case bool_type:
        writer.Bool(value.GetBool());
        break;
    case int_type:
        // The unsigned mark decides how the 64 bits are printed: all ones are 18446744073709551615
        // when marked and -1 when not.
        if (value.IsUnsigned())
            writer.Uint64(value.GetUInt64());
        else
            writer.Int64(value.GetInt64());
        break;
    case real_type: {
        const std::string text = RealText(value.GetReal());
        // RawValue still goes through the writer, which puts the comma or colon in front, but
        // leaves the digits as RealText laid them out.
        writer.RawValue(text.data(), text.size(), rapidjson::kNumberType);
        break;
    }
    case null_type:
        writer.Null();
        break;
    }
}

// ---------------------------------------------------------------- strict parser

// Builds a value from the strict parser's events. A repeated key keeps its
// first value: the later value, container or not, is skipped whole.
// Both parsers take a number's text through ParseJsonNumber, so that they agree.
enum class NumberText { ok, outOfRange, bad };

// Sets out on ok and leaves it alone otherwise. The casts pick the Value constructor, and with it
// the unsigned mark, so an integer that ParseJsonNumber reports as unsigned stays marked in the
// tree.
NumberText NumberFromText(std::string_view text, Value& out)
{
    JsonNumber number;
    switch (ParseJsonNumber(text, number)) {
    case JsonNumberText::outOfRange:
        return NumberText::outOfRange;
    case JsonNumberText::bad:
        return NumberText::bad;
    case JsonNumberText::ok:
        break;
    }
    switch (number.kind) {
    case JsonNumber::signedInteger:
        out = Value(static_cast<long long>(number.signedValue));
        break;
    case JsonNumber::unsignedInteger:
        out = Value(static_cast<unsigned long long>(number.unsignedValue));
        break;
    case JsonNumber::real:
        out = Value(number.realValue);
        break;
    }
    return NumberText::ok;
}

// Receives the reader's events. current_ is the open container that takes the next value, and
// stack_ holds the ones around it. An event that returns false stops the reader, which Parse then
// sees as a failure.
class ValueBuilder {
public:
    explicit ValueBuilder(Value& root) : current_(&root) {}

    bool TooDeep() const { return tooDeep_; }

    bool Null() { return Got(Value()); }
    bool Bool(bool b) { return Got(Value(b)); }
    bool Int(int i) { return Got(Value(i)); }
    bool Uint(unsigned i) { return Got(Value(static_cast<long long>(i))); }
    bool Int64(int64_t i) { return Got(Value(i)); }
    bool Uint64(uint64_t i) { return Got(Value(static_cast<unsigned long long>(i))); }
    bool Double(double d) { return Got(Value(d)); }
    // Numbers arrive here as text because Parse sets kParseNumbersAsStringsFlag. The text is
    // converted even inside a skipped value, so a bad number there still fails the strict parse.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        Value number;
        // Out of range: the lenient parser says so with the number's text.
        return NumberFromText(std::string_view(text, length), number) == NumberText::ok &&
               Got(std::move(number));
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        if (skip_)
            return true;
        return Got(Value(ValidUTF8(std::string(text, length))));
    }
    bool StartObject() { return Start(Value(Object())); }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        // One key_ is enough for all levels: a container is stored under its key in Start, before
        // its own keys overwrite this field. Keys are repaired first, so two that become equal
        // count as repeated.
        if (!skip_)
            key_ = ValidUTF8(std::string(text, length));
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return End(); }
    bool StartArray() { return Start(Value(Array())); }
    bool EndArray(rapidjson::SizeType) { return End(); }

private:
    // Where the arriving value now lives, or null when it is dropped.
    Value* GotValue(Value&& value)
    {
        switch (current_->Type()) {
        case array_type: {
            Array& array = current_->GetArray();
            array.push_back(std::move(value));
            return &array.back();
        }
        case obj_type: {
            // An existing key keeps its value, and null tells Start that the new one was dropped.
            auto [it, inserted] = current_->GetObject().try_emplace(key_, std::move(value));
            return inserted ? &it->second : nullptr;
        }
        // A container at the root replaces the null and becomes its own target, so current_ stays
        // the same address.
        case null_type: // the root, before anything arrived
            *current_ = std::move(value);
            return current_;
        default:
            PN_ASSERT(false).Msg("a value arrived while a scalar was the current container");
            return nullptr;
        }
    }

    bool Got(Value&& value)
    {
        if (!skip_)
            GotValue(std::move(value));
        return true;
    }

    bool Start(Value&& empty)
    {
        // Skipped containers count as well, so the limit holds for the whole text and not just for
        // the part that is kept. The 1001st open container is refused.
        if (++depth_ > kMaxDepth) {
            tooDeep_ = true;
            return false;
        }
        // Inside a dropped value only the number of open containers matters; skip_ returns to 0
        // when the outermost one closes.
        if (skip_) {
            ++skip_;
            return true;
        }
        // In {"a":1,"a":{"b":2},"c":3} the second "a" yields null here, skip_ becomes 1, "b" and 2
        // are ignored, the closing brace brings skip_ back to 0, and "c" is stored as usual.
        Value* container = GotValue(std::move(empty));
        if (!container) {
            skip_ = 1;
            return true;
        }
        // Pointers to enclosing containers stay valid: a container only grows
        // while it is the current one, never while a child of it is.
        stack_.push_back(current_);
        current_ = container;
        return true;
    }

    bool End()
    {
        --depth_;
        // Must come before the pop: skipped containers were not pushed, so popping for them would
        // lose an enclosing container.
        if (skip_) {
            --skip_;
            return true;
        }
        current_ = stack_.back();
        stack_.pop_back();
        return true;
    }

    Value* current_;
    std::vector<Value*> stack_;
    // The last key seen outside skipped values; it applies to the next value of the current
    // object.
    std::string key_;
    // Open containers inside a dropped value, counting that value itself; 0 while values are being
    // kept.
    int skip_ = 0;
    int depth_ = 0;
    bool tooDeep_ = false;
};

void LineAndColumn(const std::string& text, size_t offset, int& line, int& column)
{
    line = 1;
    column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

// Just the four characters JSON allows as white space. The sources' -1 for end of input is not
// among them, so a Peek result can be passed directly.
bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// ---------------------------------------------------------------- lenient parser

// Where a source is, for error messages.
class TextPosition {
public:
    int Line() const { return line_; }
    int Column() const { return column_; }

protected:
    // Called for each character consumed, so the position is that of the next unread one. An error
    // raised after Peek points at the character itself, one raised after Get points just past it.
    int Count(int c)
    {
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        return c;
    }

private:
    int line_ = 1;
    int column_ = 1;
};

class StringSource : public TextPosition {
public:
    StringSource(const char* begin, const char* end) : p_(begin), end_(end) {}
    // The cast keeps bytes from 0x80 up positive; otherwise byte 0xFF could be taken for the -1
    // that marks the end.
    int Peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
    int Get() { return p_ == end_ ? -1 : Count(static_cast<unsigned char>(*p_++)); }

private:
    const char* p_;
    const char* end_;
};

// Works on the stream buffer directly, so the istream's own state flags are not touched. A null
// buffer reads as empty input.
class StreamSource : public TextPosition {
public:
    explicit StreamSource(std::streambuf* buffer) : buffer_(buffer) {}
    int Peek() const
    {
        if (!buffer_)
            return -1;
        const auto c = buffer_->sgetc();
        return c == std::char_traits<char>::eof() ? -1 : static_cast<unsigned char>(c);
    }
    int Get()
    {
        const int c = Peek();
        if (c >= 0)
            buffer_->sbumpc();
        return c < 0 ? c : Count(c);
    }

private:
    std::streambuf* buffer_;
};

// Standard JSON plus // and /* */ comments, trailing commas and a leading '+'
// on numbers. Recursive, but never deeper than kMaxDepth containers.
template <typename Source>
class LenientParser {
public:
    explicit LenientParser(Source& source) : in_(source) {}

    // Replaces out with the next value and stops right behind it. One character of lookahead picks
    // the branch; depth is the number of containers already open around the value.
    void ParseValue(Value& out, int depth = 0)
    {
        SkipSpace();
        const int c = in_.Peek();
        switch (c) {
        case '{':
            ParseObject(out, depth + 1);
            return;
        case '[':
            ParseArray(out, depth + 1);
            return;
        case '"':
            in_.Get();
            out = Value(ParseString());
            return;
        case 't':
            ExpectWord("true");
            out = Value(true);
            return;
        case 'f':
            ExpectWord("false");
            out = Value(false);
            return;
        case 'n':
            ExpectWord("null");
            out = Value();
            return;
        case -1:
            Fail("unexpected end of text");
        default:
            if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) {
                out = ParseNumber();
                return;
            }
            Fail("unexpected character");
        }
    }

    // White space and comments.
    void SkipSpace()
    {
        for (;;) {
            const int c = in_.Peek();
            if (IsSpace(c)) {
                in_.Get();
            } else if (c == '/') {
                in_.Get();
                const int kind = in_.Get();
                if (kind == '/') {
                    // A line comment ends after its newline or at the end of the input, so it may
                    // be the last thing in a text.
                    while (in_.Peek() >= 0 && in_.Get() != '\n') {
                    }
                } else if (kind == '*') {
                    int previous = 0;
                    for (;;) {
                        const int d = in_.Get();
                        if (d < 0)
                            Fail("unterminated comment");
                        if (previous == '*' && d == '/')
                            break;
                        previous = d;
                    }
                } else {
                    Fail("unexpected '/'");
                }
            } else {
                return;
            }
        }
    }

    bool AtEnd() const { return in_.Peek() < 0; }

    [[noreturn]] void Fail(const std::string& reason) const { throw ParseError(in_.Line(), in_.Column(), reason); }

private:
    void ParseObject(Value& out, int depth)
    {
        if (depth > kMaxDepth)
            Fail(kTooDeep);
        in_.Get();
        out = Value(Object());
        Object& object = out.GetObject();
        for (;;) {
            SkipSpace();
            int c = in_.Get();
            // Checked at the top of each round, this accepts both {} and a trailing comma as in
            // {"a":1,}. A lone comma, as in {,}, fails on the missing key.
            if (c == '}')
                return;
            if (c != '"')
                Fail("expected a key in double quotes");
            std::string key = ParseString();
            SkipSpace();
            if (in_.Get() != ':')
                Fail("expected ':'");
            Value member;
            // The member is parsed in full before the key is looked up, so errors inside a
            // repeated key's value are still reported.
            ParseValue(member, depth);
            object.try_emplace(std::move(key), std::move(member)); // the first of a repeated key stays
            SkipSpace();
            c = in_.Get();
            if (c == '}')
                return;
            if (c != ',')
                Fail("expected ',' or '}'");
        }
    }

    void ParseArray(Value& out, int depth)
    {
        if (depth > kMaxDepth)
            Fail(kTooDeep);
        in_.Get();
        out = Value(Array());
        Array& array = out.GetArray();
        for (;;) {
            SkipSpace();
            // Peek rather than Get, because any other character belongs to the element. [1,] gives
            // one element; [,] fails in ParseValue.
            if (in_.Peek() == ']') {
                in_.Get();
                return;
            }
            array.emplace_back();
            // Parsed in place: the array doesn't grow again until this call returns, so the
            // reference to its last element holds.
            ParseValue(array.back(), depth);
            SkipSpace();
            const int c = in_.Get();
            if (c == ']')
                return;
            if (c != ',')
                Fail("expected ',' or ']'");
        }
    }

    void ExpectWord(const char* word)
    {
        for (const char* p = word; *p; ++p)
            if (in_.Get() != *p)
                Fail(std::string("expected ") + word);
    }

    int HexDigit()
    {
        const int c = in_.Get();
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        Fail("bad \\u escape");
    }

    // Four digits, high one first: 00e9 runs through 0, 0, 14 and 14 * 16 + 9 = 233.
    unsigned Hex4()
    {
        unsigned value = 0;
        for (int k = 0; k < 4; ++k)
            value = value * 16 + HexDigit();
        return value;
    }

    // After the opening quote; raw bytes are repaired into UTF-8 at the end.
    std::string ParseString()
    {
        std::string out;
        for (;;) {
            const int c = in_.Get();
            if (c < 0)
                Fail("unterminated string");
            if (c == '"')
                break;
            // Raw bytes are taken as they are, line breaks and other control characters included,
            // which the strict reader refuses.
            if (c != '\\') {
                out += char(c);
                continue;
            }
            const int e = in_.Get();
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t code = Hex4();
                if (code >= 0xD800 && code <= 0xDBFF && in_.Peek() == '\\') {
                    in_.Get();
                    if (in_.Get() != 'u')
                        Fail("bad escape after a high surrogate");
                    const char32_t low = Hex4();
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        // The second escape is not a low surrogate, so the first becomes U+FFFD
                        // and the second stands for itself, unless it is a surrogate too.
                        AppendUTF8(out, 0xFFFD);
                        code = (low >= 0xD800 && low <= 0xDFFF) ? 0xFFFD : low;
                    }
                } else if (code >= 0xD800 && code <= 0xDFFF) {
                    code = 0xFFFD; // an unpaired surrogate
                }
                AppendUTF8(out, code);
                break;
            }
            default:
                Fail("bad escape");
            }
        }
        // The repair waits for the whole string, since a multi-byte character arrives one byte at
        // a time.
        MakeValidUTF8(out);
        return out;
    }

    // Gathers the longest run of characters that can occur in a number and leaves the judgement to
    // NumberFromText, so 1-2 is examined as one text. The character that ends the run stays
    // unread.
    Value ParseNumber()
    {
        std::string text;
        for (;;) {
            const int c = in_.Peek();
            if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')
                text += char(in_.Get());
            else
                break;
        }
        Value number;
        switch (NumberFromText(text, number)) {
        case NumberText::ok:
            return number;
        case NumberText::outOfRange:
            Fail("number out of range: " + text);
        case NumberText::bad:
            break;
        }
        Fail("bad number: " + text);
    }

    Source& in_;
};

// Parses one value into a local result. With wholeText, anything but space and comments after the
// value is an error; without it, the source is left right behind the value for the next call.
template <typename Source>
void ParseOne(Source& source, Value& value, bool wholeText)
{
    LenientParser<Source> parser(source);
    Value result;
    parser.SkipSpace();
    if (parser.AtEnd())
        parser.Fail(wholeText ? "empty document" : "no further value");
    parser.ParseValue(result);
    if (wholeText) {
        parser.SkipSpace();
        if (!parser.AtEnd())
            parser.Fail("text after the value");
    }
    value = std::move(result);
}

} // namespace

// The writer appends through output into text, so the three must be declared in this order. The
// result is compact, without line breaks, because the writer escapes those inside strings.
std::string ToJsonText(const Value& value)
{
    std::string text;
    JqStyleOutput output(text);
    JsonWriter writer(output);
    WriteValue(writer, value);
    return text;
}

// Puts one value on each line and flushes, so a reader at the other end gets it at once. Read can
// take such values back one by one.
void Write(const Value& value, std::ostream& out, int /*options*/)
{
    out << ToJsonText(value) << '\n';
    out.flush();
}

void Dump(const Value& value)
{
    Write(value, std::cout);
}

void ParseLenient(const std::string& text, Value& value)
{
    StringSource source(text.data(), text.data() + text.size());
    ParseOne(source, value, true);
}

// Takes a single value and leaves the rest of the stream unread. When just space or comments
// remain it throws "no further value", so a loop over a stream ends with a ParseError. Positions
// count from where this call began.
void Read(std::istream& in, Value& value)
{
    StreamSource source(in.rdbuf());
    ParseOne(source, value, false);
}

void Parse(const std::string& text, Value& value)
{
    size_t start = 0;
    while (start < text.size() && IsSpace(static_cast<unsigned char>(text[start])))
        ++start;
    // Blank text is reported here, without the fallback and its message.
    if (start == text.size()) {
        int line, column;
        LineAndColumn(text, start, line, column);
        throw ParseError(line, column, "empty document");
    }

    Value result;
    ValueBuilder builder(result);
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.data() + start, text.size() - start);
    // The iterative flag keeps the reader from recursing on nested input. Stopping when done lets
    // the code below decide what may follow the value.
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                                rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
    const rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, builder);
    if (ok) {
        // Tell counts from the stream's first byte, so start is added back to get an index into
        // text.
        size_t end = start + stream.Tell();
        while (end < text.size() && IsSpace(static_cast<unsigned char>(text[end])))
            ++end;
        if (end == text.size()) {
            value = std::move(result);
            return;
        }
    } else if (builder.TooDeep()) {
        // The lenient parser would refuse it too; say so without the detour.
        int line, column;
        LineAndColumn(text, start + ok.Offset(), line, column);
        throw ParseError(line, column, kTooDeep);
    }
    // Also reached when the strict parse succeeded but something other than white space follows,
    // such as a closing comment. The partial result is dropped and the whole text is parsed again,
    // so error positions count from its beginning.
    PN::ArchivedOutput() << "rapidjson failed parsing. Falling back to spirit." << std::endl;
    ParseLenient(text, value);
}

} // namespace Serial
} // namespace PN
