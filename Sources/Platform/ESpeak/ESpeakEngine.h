#pragma once
// The process's espeak-ng engine, in place of the system speech service.
// espeak-ng keeps its voice, parameters and synthesis state in globals, and some
// of that state outlives a synthesis (it reads phoneme entries past the end of a
// clause, left there by an earlier and longer one), so the same text would come
// out differently once anything had been spoken. Every synthesis therefore runs
// on a fresh copy of the library: it is loaded, initialised (synchronous output:
// samples come back through a callback on the synthesising thread), used and
// unloaded again, under one process-wide lock. A synthesis runs on its caller's
// thread:
//
//   PN::ESpeak::Synthesize(text, {"gmw/en-US", 160, 50}, [&](const short* s, int n) {
//       return Consume(s, n); // false stops the synthesis
//   });
//
// Failures are ESpeakError: the espeak-ng call, its status code and espeak-ng's
// own text for the status.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace PN::ESpeak {

class ESpeakError : public std::runtime_error {
public:
    ESpeakError(const std::string& call, int status, const std::string& statusText);
    // The espeak-ng function that failed.
    const std::string& Call() const { return call_; }
    int Status() const { return status_; }
    // espeak-ng's text for the status ("Voice not found" …).
    const std::string& StatusText() const { return statusText_; }

private:
    std::string call_;
    int status_;
    std::string statusText_;
};

struct Voice {
    std::string name;       // "English (America)"
    std::string language;   // the first language the voice lists ("en-us"); may be empty
    std::string identifier; // its file within the voice folder ("gmw/en-US")
};

// Loads and initialises the engine once, keeping its rate and voice list; throws
// ESpeakError when that failed (and again on every later call, without retrying).
void EnsureInitialized();

// The rate of every sample the engine produces (22,050 Hz for its own voices).
int SampleRate();

// Every voice espeak-ng knows, in its order (as listed when the engine was first loaded).
std::vector<Voice> ListVoices();

struct Settings {
    std::string voice; // a voice identifier; empty for the engine's default voice
    int rate = 175;    // words per minute, 80 to 450
    int pitch = 50;    // 0 to 100
};

// Blocks of 16-bit samples at SampleRate(); return false to stop the synthesis.
using SampleSink = std::function<bool(const short* samples, int count)>;

// Speaks `utf8Text` as plain text (no markup is interpreted) into `sink`, on the
// calling thread, under the engine's lock and from the engine's initial state. True when it ran to its end, false
// when the sink stopped it. Throws ESpeakError when the voice cannot be loaded or
// the synthesis fails; an exception thrown by the sink stops the synthesis and
// is rethrown.
bool Synthesize(const std::string& utf8Text, const Settings& settings, const SampleSink& sink);

// True while another thread waits to use the engine. A sink that would wait for
// its reader can keep its samples instead, so that no reader of that other
// synthesis waits on this one.
bool OthersWaiting();

} // namespace PN::ESpeak
