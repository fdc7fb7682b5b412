#pragma once
// The markers of a sound, kept sorted by position (equal positions keep the
// order the operation that placed them gave). Numbering turns an empty name or
// one ending in "#" into its base ("Marker " for an empty name) followed by the
// smallest number from 1 up that no other marker with that base uses.

#include "MetaData/Marker.h"

#include <iosfwd>
#include <memory>
#include <vector>

namespace PN {

struct MarkerNumbers;

class Markers {
public:
    Markers() = default;
    // Stable-sorts by position; with `number`, numbers every marker.
    Markers(std::vector<Marker> markers, bool number);

    // The existing markers with `added` merged in; only the added names are
    // numbered (against the numbers of both), and on equal positions the
    // existing markers come first.
    static Markers WithAdded(const Markers& existing, const std::vector<Marker>& added);

    int Size() const { return int(markers_.size()); }
    bool Empty() const { return markers_.empty(); }
    const Marker& At(int index) const { return markers_[size_t(index)]; }
    const std::vector<Marker>& List() const { return markers_; }
    std::vector<SampleTime> Positions() const;

    // Inserts before the first marker at or after the position and returns the
    // marker's index; with `number`, numbers it (it keeps its index).
    int Add(const Marker& marker, bool number);
    int AddNumbered(const Marker& marker) { return Add(marker, true); }

    void NumberMarker(int index);
    void NumberMarkersFrom(int firstIndex);

    // Appends the other list and merges it in; existing markers first on ties.
    void Merge(const Markers& other);
    // Plain merge of two sorted lists; this list's marker first on ties.
    void MergeSorted(const Markers& other);

    void Remove(int index);
    bool HasSpeechMarkers() const;
    void RemoveSpeechMarkers();

    bool Equals(const Markers& other) const { return markers_ == other.markers_; }
    friend bool operator==(const Markers& a, const Markers& b) { return a.Equals(b); }

private:
    // The numbers in use, kept from one numbering to the next so that
    // markers added one at a time (thousands of unnamed cue points) cost
    // n log n rather than n². Any change other than an insertion or a
    // numbering drops it, and so does a copy; it is rebuilt when next needed.
    class NumbersInUse {
    public:
        NumbersInUse() = default;
        NumbersInUse(const NumbersInUse&) {}
        NumbersInUse& operator=(const NumbersInUse&)
        {
            numbers.reset();
            return *this;
        }
        NumbersInUse(NumbersInUse&&) noexcept = default;
        NumbersInUse& operator=(NumbersInUse&&) noexcept = default;
        std::shared_ptr<MarkerNumbers> numbers;
    };

    MarkerNumbers& Numbers();
    void Changed() { numbersInUse_.numbers.reset(); }

    std::vector<Marker> markers_;
    NumbersInUse numbersInUse_;
};

// The base followed by the smallest number from 1 up that no marker with that
// prefix uses; the markers are not changed.
std::string NewMarkerName(const Markers& markers, const std::string& base);

// "(p1, p2, ...)"
std::ostream& operator<<(std::ostream& out, const Markers& markers);

} // namespace PN
