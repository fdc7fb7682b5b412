#include "MetaData/Markers.h"

#include <algorithm>
#include <limits>
#include <map>
#include <ostream>
#include <set>

namespace PN {

bool IsSpeechMarkerName(const std::string& name)
{
    if (name.empty() || name[0] != '"')
        return false;
    size_t next = name.find('"', 1);
    return next == std::string::npos || next == 1;
}

bool Marker::IsSpeech() const { return IsSpeechMarkerName(name_); }

std::string Marker::Text() const
{
    if (name_.empty() || name_[0] != '"')
        return name_;
    if (name_.size() >= 2 && name_[1] == '"')
        return name_.substr(2);
    return name_.substr(1);
}

Marker MakeSpeechMarker(SampleTime position, const std::string& word)
{
    const bool quoted = word.find('"') != std::string::npos;
    return Marker(position, (quoted ? "\"\"" : "\"") + word);
}

// Numbers in use per name prefix. Numbers are only ever added while a set
// lives, so the smallest free one never goes down: `firstFree` remembers
// where the last search ended, and numbering n markers of one prefix costs
// n log n in all instead of a walk over every number before it for each.
struct MarkerNumbers {
    struct Prefix {
        std::set<int64_t> taken;
        int64_t firstFree = 1; // every number from 1 up to it is taken
    };
    std::map<std::string, Prefix> prefixes;
};

namespace {

// The trailing run of digits as a number. A run too long for a 64-bit value
// is not a number any numbering could produce, so such a name simply takes
// no number from its prefix (rather than failing the whole operation).
bool NumberSuffix(const std::string& name, std::string& prefix, int64_t& number)
{
    size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    if (start == name.size())
        return false;
    int64_t value = 0;
    for (size_t i = start; i < name.size(); ++i) {
        int digit = name[i] - '0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    prefix = name.substr(0, start);
    number = value;
    return true;
}

void RecordName(MarkerNumbers& used, const std::string& name)
{
    std::string prefix;
    int64_t number;
    if (NumberSuffix(name, prefix, number))
        used.prefixes[prefix].taken.insert(number);
}

MarkerNumbers BuildUsedNumbers(const std::vector<Marker>& markers)
{
    MarkerNumbers used;
    for (const Marker& m : markers)
        RecordName(used, m.Name());
    return used;
}

// The new name for a name asking for a number, or "" when it stays.
std::string ResolveMarkerName(MarkerNumbers& used, const std::string& name)
{
    if (!name.empty() && name.back() != '#')
        return std::string();
    std::string base = name.empty() ? std::string("Marker ") : name.substr(0, name.size() - 1);
    MarkerNumbers::Prefix& numbers = used.prefixes[base];
    int64_t n = numbers.firstFree;
    for (auto it = numbers.taken.lower_bound(n); it != numbers.taken.end() && *it == n; ++it)
        ++n;
    numbers.taken.insert(n);
    numbers.firstFree = n + 1;
    return base + std::to_string(n);
}

} // namespace

Markers::Markers(std::vector<Marker> markers, bool number) : markers_(std::move(markers))
{
    std::stable_sort(markers_.begin(), markers_.end(), MarkerPositionLess);
    if (number)
        NumberMarkersFrom(0);
}

Markers Markers::WithAdded(const Markers& existing, const std::vector<Marker>& added)
{
    Markers result;
    result.markers_ = existing.markers_;
    std::stable_sort(result.markers_.begin(), result.markers_.end(), MarkerPositionLess);
    const auto split = std::ptrdiff_t(result.markers_.size());
    result.markers_.insert(result.markers_.end(), added.begin(), added.end());
    std::stable_sort(result.markers_.begin() + split, result.markers_.end(), MarkerPositionLess);
    result.NumberMarkersFrom(int(split));
    std::inplace_merge(result.markers_.begin(), result.markers_.begin() + split, result.markers_.end(),
                       MarkerPositionLess);
    return result;
}

std::vector<SampleTime> Markers::Positions() const
{
    std::vector<SampleTime> positions;
    positions.reserve(markers_.size());
    for (const Marker& m : markers_)
        positions.push_back(m.Position());
    return positions;
}

int Markers::Add(const Marker& marker, bool number)
{
    auto it = std::lower_bound(markers_.begin(), markers_.end(), marker, MarkerPositionLess);
    int index = int(it - markers_.begin());
    markers_.insert(it, marker);
    if (number && (marker.Name().empty() || marker.Name().back() == '#'))
        NumberMarker(index);
    else if (numbersInUse_.numbers)
        RecordName(*numbersInUse_.numbers, marker.Name());
    return index;
}

MarkerNumbers& Markers::Numbers()
{
    if (!numbersInUse_.numbers)
        numbersInUse_.numbers = std::make_shared<MarkerNumbers>(BuildUsedNumbers(markers_));
    return *numbersInUse_.numbers;
}

void Markers::NumberMarker(int index)
{
    // A name asking for a number holds none itself, so the numbers kept
    // before this marker came are still the ones in use.
    std::string name = ResolveMarkerName(Numbers(), markers_[size_t(index)].Name());
    if (!name.empty())
        markers_[size_t(index)].SetName(std::move(name));
}

void Markers::NumberMarkersFrom(int firstIndex)
{
    MarkerNumbers& used = Numbers();
    for (size_t i = size_t(std::max(firstIndex, 0)); i < markers_.size(); ++i) {
        std::string name = ResolveMarkerName(used, markers_[i].Name());
        if (!name.empty())
            markers_[i].SetName(std::move(name));
    }
}

void Markers::Merge(const Markers& other)
{
    Changed();
    const auto split = std::ptrdiff_t(markers_.size());
    markers_.insert(markers_.end(), other.markers_.begin(), other.markers_.end());
    std::stable_sort(markers_.begin() + split, markers_.end(), MarkerPositionLess);
    std::inplace_merge(markers_.begin(), markers_.begin() + split, markers_.end(), MarkerPositionLess);
}

void Markers::MergeSorted(const Markers& other)
{
    Changed();
    std::vector<Marker> merged;
    merged.reserve(markers_.size() + other.markers_.size());
    std::merge(markers_.begin(), markers_.end(), other.markers_.begin(), other.markers_.end(),
               std::back_inserter(merged), MarkerPositionLess);
    markers_ = std::move(merged);
}

void Markers::Remove(int index)
{
    Changed();
    markers_.erase(markers_.begin() + index);
}

bool Markers::HasSpeechMarkers() const
{
    return std::any_of(markers_.begin(), markers_.end(), [](const Marker& m) { return m.IsSpeech(); });
}

void Markers::RemoveSpeechMarkers()
{
    Changed();
    std::erase_if(markers_, [](const Marker& m) { return m.IsSpeech(); });
}

std::string NewMarkerName(const Markers& markers, const std::string& base)
{
    MarkerNumbers used = BuildUsedNumbers(markers.List());
    return ResolveMarkerName(used, base + "#");
}

std::ostream& operator<<(std::ostream& out, const Markers& markers)
{
    out << '(';
    for (int i = 0; i < markers.Size(); ++i)
        out << (i ? ", " : "") << markers.At(i).Position();
    return out << ')';
}

} // namespace PN
