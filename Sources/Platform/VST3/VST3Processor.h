/*
 * Declares what crosses between host and plug-in for each block of audio. The host agrees on bus
 * arrangements and a `ProcessSetup` while the component is inactive, activates it, then calls
 * `process` repeatedly with one `ProcessData` that points at the buffers, parameter queues, events
 * and transport. Two of the structures hold unions whose active member is named by a field
 * elsewhere, `type` for events and `symbolicSampleSize` for audio buffers, so that field must be
 * read first.
 */
#pragma once
// The audio processor of a VST3 plug-in and what one process call carries:
// bus buffers, parameter changes, events and the transport context.

#include "Platform/VST3/VST3Component.h"

namespace Steinberg::Vst {

namespace SpeakerArr {
// An arrangement is a mask with one bit per speaker, so its channel count is the number of bits
// set: 0x3F has six, 0x33 has four.
inline constexpr SpeakerArrangement kEmpty = 0;
// Mono has a speaker bit of its own, 0x80000, and is not the left bit of stereo.
inline constexpr SpeakerArrangement kMono = 1 << 19;
inline constexpr SpeakerArrangement kStereo = 0x3;
inline constexpr SpeakerArrangement k30Cine = 0x7;
inline constexpr SpeakerArrangement k40Music = 0x33;
inline constexpr SpeakerArrangement k50 = 0x37;
inline constexpr SpeakerArrangement k51 = 0x3F;
inline constexpr SpeakerArrangement k61Cine = 0x13F;
inline constexpr SpeakerArrangement k71Cine = 0xFF;
} // namespace SpeakerArr

enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };

inline constexpr uint32 kNoTail = 0;
// The largest 32-bit value is a marker, not a length: compare against it before adding a tail to a
// sample count, or the sum may wrap.
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFF;

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    // Three 32-bit fields come first, so four bytes of padding put this double at offset 16.
    double sampleRate;
};

class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    // The offset counts samples from the start of the current block, not from the start of the
    // project.
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
};

struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

// Not a shortened `NoteOnEvent`: velocity and tuning sit in a different order, so the two cannot
// be read through one another.
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent {
    uint32 size;
    uint32 type;
    // Like the text pointers below, this refers to memory outside the event. Copying an event
    // copies the pointer, so one kept past the process call needs its own copy of the bytes.
    const uint8* bytes;
};

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};

struct NoteExpressionValueEvent {
    uint32 typeId;
    int32 noteId;
    double value;
};

struct NoteExpressionTextEvent {
    uint32 typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

struct Event {
    // The 16-bit base matches the `type` field, and 65535 is the highest value it can hold.
    enum EventTypes : uint16 { kNoteOnEvent = 0, kNoteOffEvent = 1, kDataEvent = 2, kPolyPressureEvent = 3,
                               kNoteExpressionValueEvent = 4, kNoteExpressionTextEvent = 5, kChordEvent = 6,
                               kScaleEvent = 7, kLegacyMIDICCOutEvent = 65535 };
    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    // The members before this end at byte 20, but the union holds pointers and doubles and so
    // starts at 24. Its largest member takes 24 bytes, which makes an event 48.
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};

class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate {
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext {
    // The valid bits say which fields below may be read. A state of 0x402 is playing (0x2) plus
    // tempo valid (0x400): the tempo can be used, while the time signature must be ignored.
    enum StatesAndFlags : uint32 { kPlaying = 1 << 1, kCycleActive = 1 << 2, kRecording = 1 << 3,
                                   kSystemTimeValid = 1 << 8, kContTimeValid = 1 << 17,
                                   kProjectTimeMusicValid = 1 << 9, kBarPositionValid = 1 << 11,
                                   kCycleValid = 1 << 12, kTempoValid = 1 << 10, kTimeSigValid = 1 << 13,
                                   kChordValid = 1 << 18, kSmpteValid = 1 << 14, kClockValid = 1 << 15 };
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, lowest bit first: 0x3 marks both channels of a stereo bus as silent.
    uint64 silenceFlags;
    // Either member is an array of `numChannels` pointers, one per channel, so samples are not
    // interleaved.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    // Points to `numInputs` consecutive bus entries, as `outputs` does to `numOutputs`.
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// Derives from `FUnknown` and not from `IComponent`, so a host holding the component must query
// for this interface; a cast would call the wrong slots.
class IAudioProcessor : public FUnknown {
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    // `numSamples` must stay within the `maxSamplesPerBlock` given to `setupProcessing`, since
    // plug-ins size their buffers by it.
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;
    static constexpr InterfaceId iid = InterfaceId::FromWords(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

} // namespace Steinberg::Vst
