#pragma once
// JSON text for PN::Serial::Value.
//
// Writing is compact, one value per line, object members in key order. Reals
// keep a fraction or an exponent so that they read back as reals; strings are
// repaired into valid UTF-8 and escaped as jq escapes them.
//
// Parsing tries the strict parser first; when it fails it prints
// "rapidjson failed parsing. Falling back to spirit." to standard output and
// reads the text again with the lenient parser, which also takes // and /* */
// comments and trailing commas. Either way a repeated key keeps its first
// value, invalid UTF-8 in strings is repaired, and nesting deeper than
// Serial::kMaxDepth is refused. Failures throw Serial::ParseError.

#include "Utils/Serial.h"

#include <iosfwd>
#include <stdexcept>
#include <string>

namespace PN {
namespace Serial {

class ParseError : public std::runtime_error {
public:
    ParseError(int line, int column, const std::string& reason);
    int Line() const { return line_; }
    int Column() const { return column_; }
    const std::string& Reason() const { return reason_; }

private:
    int line_;
    int column_;
    std::string reason_;
};

// The compact JSON text of a value, without a line feed.
std::string ToJsonText(const Value& value);

// Writes the compact text, a line feed, and flushes. Options are reserved: 0.
void Write(const Value& value, std::ostream& out, int options = 0);
// Write to standard output.
void Dump(const Value& value);

// Parses one JSON text (white space around it allowed) into `value`.
void Parse(const std::string& text, Value& value);

// Reads the next JSON value from the stream with the lenient parser, leaving
// the stream just after it; throws when no further valid value is there.
void Read(std::istream& in, Value& value);

// The lenient parser alone (no notice): the text must hold one value.
void ParseLenient(const std::string& text, Value& value);

} // namespace Serial
} // namespace PN
