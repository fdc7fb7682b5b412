#pragma once
// A recognition engine for tests: the engine "Fake" (models "fake-…") whose
// recognisers play a scripted list of steps from a worker thread, posting
// every batch and error to the main thread as real recognisers do, and an
// engine "Gone" (models "gone-…") that is never available. Every recogniser
// made is logged with what it was given and, for real-time ones, what it was fed.
//
// Catalogue of "Fake": "fake-offline" (offline only), "fake-live" (offline and
// real time), "fake-missing" (listed, not installed); "fake-unlisted" is
// handled and installed without a catalogue row. Default language "en".

#include "Speech/SpeechRecognizer.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PN::Testing {

struct FakeStep {
    enum Kind { Batch, Error, Hold, AwaitInput };
    Kind kind = Batch;
    std::vector<SpeechSegment> batch;
    bool final = false;
    bool tentative = false;
    std::string error;

    // An offline recogniser delivers only the words at or after its start frame.
    static FakeStep Words(std::vector<SpeechSegment> batch, bool final = false, bool tentative = false);
    static FakeStep Fail(std::string text);
    // Waits until the test opens the gate (or the recogniser is stopped).
    static FakeStep HoldHere();
    // Waits until FinishInput (or Stop).
    static FakeStep AfterInput();
};

// What one recogniser was given.
struct FakeRun {
    std::string model;
    bool realTime = false;
    SoundDataPtr data; // offline
    PN::SampleTime start = 0;
    int channelCount = 0;
    double frameRate = 0;

    std::vector<float> Fed() const;
    bool Stopped() const;

    mutable std::mutex mutex;
    std::vector<float> fed; // guarded by mutex
    bool stopped = false;   // guarded by mutex
};
using FakeRunPtr = std::shared_ptr<FakeRun>;

// Registers both engines (once).
void RegisterFakeSpeechEngines();

// The steps every recogniser made from now on plays; clears the run log and closes the gate.
void SetFakeScript(std::vector<FakeStep> steps);
void OpenFakeGate();
std::vector<FakeRunPtr> FakeRuns();

} // namespace PN::Testing
