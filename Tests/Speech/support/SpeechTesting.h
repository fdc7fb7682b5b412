#pragma once
// What the speech tests share: reading the records that the stand-in
// recognition libraries write, and running a speech-recognition edit node to
// its end.

#include <map>
#include <string>

namespace PNTest {
class TestMainLoop;
}

namespace PN::Testing {

// The "key=value" words of the stand-in's record lines that begin with
// `kind` and a space; a word without "=" is kept under "path".
std::map<std::string, std::string> RecordFields(const std::string& record, const std::string& kind);

// Runs a speech-recognition node over a second of one-channel 16 kHz sound
// with `model` until it is processed, and returns its processing error.
std::string RecognitionNodeError(PNTest::TestMainLoop& loop, const std::string& model);

} // namespace PN::Testing
