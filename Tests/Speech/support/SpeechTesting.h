#pragma once
// What the speech tests share: what a recogniser delivered, reading the
// records that the stand-in recognition libraries write, and running a
// speech-recognition edit node to its end.

#include "Speech/SpeechRecognizer.h"

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace PNTest {
class TestMainLoop;
}

namespace PN::Testing {

// One delivery as the main thread saw it.
struct Delivery {
    std::vector<SpeechSegment> batch;
    bool final = false;
    bool tentative = false;
    bool operator==(const Delivery&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Delivery& d);

// Everything a recogniser reported.
struct Outcome {
    std::vector<Delivery> deliveries;
    std::vector<std::string> errors;
    bool Ended() const { return !errors.empty() || (!deliveries.empty() && deliveries.back().final); }
};

// The "key=value" words of the stand-in's record lines that begin with
// `kind` and a space; a word without "=" is kept under "path".
std::map<std::string, std::string> RecordFields(const std::string& record, const std::string& kind);

// The number of the stand-in's record lines that begin with `prefix`.
int CountRecordLines(const std::string& record, const std::string& prefix);

// Runs a speech-recognition node over a second of one-channel 16 kHz sound
// with `model` until it is processed, and returns its processing error.
std::string RecognitionNodeError(PNTest::TestMainLoop& loop, const std::string& model);

} // namespace PN::Testing
