#pragma once
// One named position on an edit node's timeline, and the naming rules that
// live in marker names: a leading double quote marks a recognised word (a
// speech marker); an empty name or one ending in "#" asks for a number.

#include "Utils/Range.h"

#include <string>

namespace PN {

class Marker {
public:
    Marker() = default;
    Marker(SampleTime position, std::string name) : position_(position), name_(std::move(name)) {}

    SampleTime Position() const { return position_; }
    const std::string& Name() const { return name_; }
    void SetPosition(SampleTime position) { position_ = position; }
    void SetName(std::string name) { name_ = std::move(name); }

    // The name starts with a double quote and either no other quote follows
    // or the second byte is a quote too.
    bool IsSpeech() const;
    // The name without its leading quote (or two quotes when the second byte
    // is one as well); the whole name when it does not start with a quote.
    std::string Text() const;

    friend bool operator==(const Marker& a, const Marker& b)
    {
        return a.position_ == b.position_ && a.name_ == b.name_;
    }

private:
    SampleTime position_ = 0;
    std::string name_;
};

// The ordering of every marker sort: positions only, names take no part.
inline bool MarkerPositionLess(const Marker& a, const Marker& b) { return a.Position() < b.Position(); }

// A speech marker for a recognised word: one leading quote, or two when the
// word itself holds a quote, so that Text() gives the word back.
Marker MakeSpeechMarker(SampleTime position, const std::string& word);

bool IsSpeechMarkerName(const std::string& name);

} // namespace PN
