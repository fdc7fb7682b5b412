/*
 * Plays, draws and maps an edit made of pieces, each copying a run of frames from one channel of a
 * dependency to a place in an output channel. The constructors bring the pieces into a checked
 * form, sorted and without overlap in each channel, and the methods below rely on that without
 * checking again. The node hands its pieces to a SoundCombiner for the samples and builds its
 * overview trees from the same lists, with silence wherever no piece lies. Selections, positions
 * and markers are carried between the node and its dependencies by the offset between a piece's
 * two positions.
 */
#include "Effects/CombineEffect.h"
#include "Utils/StdoutArchive.h"

#include "Effects/SavedNodeChecks.h"
#include "Effects/SilenceData.h"
#include "MetaData/Markers.h"
#include "Utils/Serial.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

namespace PN {
namespace {

// Why the pieces cannot be read, or "" when they can: every piece must name
// an existing dependency and channel, lie inside its output channel, read
// from frame 0 on, and come after the one before it.
std::string PiecesProblem(const Combinations& pieces, const std::vector<SampleTime>& frameCounts, int channels,
                          int depCount, const std::function<int(int)>& depChannels)
{
    // Fewer lists than channels are accepted, as the missing channels are silent; the constructors
    // add empty lists for them afterwards. Lengths must be given for every channel.
    if (static_cast<int>(pieces.size()) > channels)
        return std::to_string(pieces.size()) + " lists of pieces for " + std::to_string(channels) + " channels";
    if (static_cast<int>(frameCounts.size()) != channels)
        return std::to_string(frameCounts.size()) + " lengths for " + std::to_string(channels) + " channels";
    for (size_t ch = 0; ch < pieces.size(); ++ch) {
        if (frameCounts[ch] < 0)
            return "a negative length of channel " + std::to_string(ch);
        SampleTime end = 0;
        for (const Combination& c : pieces[ch]) {
            const std::string where = "a piece of channel " + std::to_string(ch);
            // Has to come before the channel test, because depChannels indexes the dependencies
            // with this number unchecked.
            if (c.depNum < 0 || c.depNum >= depCount)
                return where + " takes from dependency " + std::to_string(c.depNum) + " of " + std::to_string(depCount);
            if (c.depChan < 0 || c.depChan >= depChannels(c.depNum))
                return where + " takes from channel " + std::to_string(c.depChan) + " of a sound of " +
                       std::to_string(depChannels(c.depNum));
            // The end of the piece is compared by subtraction, since destPos + duration could
            // overflow on damaged input. In a channel of 100 frames, 30 frames at 80 are refused
            // because 80 > 70. A piece may start exactly where the last one ended. The length of
            // the dependency is not tested here; readers fill what it lacks with silence.
            if (c.depPos < 0 || c.duration <= 0 || c.destPos < end || c.destPos > frameCounts[ch] - c.duration)
                return where + " does not fit at " + std::to_string(c.destPos) + " (" + std::to_string(c.duration) +
                       " frames from " + std::to_string(c.depPos) + ")";
            end = c.destPos + c.duration;
        }
    }
    return {};
}

// Evaluated for the base class, so an empty list of sounds is refused before the node is built. A
// silence without sounds has a constructor of its own.
double FirstRate(const std::vector<SoundEffectPtr>& deps)
{
    if (deps.empty() || !deps.front())
        throw std::invalid_argument("Combining pieces needs the sounds they come from.");
    return deps.front()->FrameRate();
}

CacheNodePtr EmptyCombinedTree(SampleTime frames)
{
    return CacheNodePtr(new CacheNode(frames));
}

} // namespace

// --- the combiner

SoundCombiner::SoundCombiner(std::vector<SoundDataPtr> sources, Combinations pieces,
                             const std::vector<SampleTime>& frameCounts, int channelCount)
    : SoundData(sources.empty() || !sources.front() ? throw std::invalid_argument("Combining needs sample data.")
                                                    : sources.front()->FrameRate(),
                channelCount, frameCounts),
      sources_(std::move(sources)), pieces_(std::move(pieces))
{
    for (const SoundDataPtr& source : sources_)
        if (!source)
            throw std::invalid_argument("Combining needs sample data.");
    // Works on the members, as the parameters were moved from. The pieces are not sorted here, so
    // they have to arrive in order.
    const std::string problem = PiecesProblem(pieces_, frameCounts, channelCount, static_cast<int>(sources_.size()),
                                              [this](int i) { return sources_[size_t(i)]->ChannelCount(); });
    if (!problem.empty())
        throw std::invalid_argument("The pieces cannot be combined: " + problem + ".");
    // Gives each channel a list, possibly empty, so that reading can index by channel without a
    // test.
    pieces_.resize(size_t(channelCount));
}

SoundCombiner::~SoundCombiner() = default;

// Walks the pieces from the first one that ends after `first`, writing zeros for gaps and source
// samples for pieces. With 50 frames from 10 placed at 100, reading 60 frames from 80 gives 20
// zeros and then 40 samples from source frame 10 on. The result is count even past the last piece,
// where the rest is zeros.
int SoundCombiner::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    SampleTime pos = first;
    SampleTime left = count;
    const std::vector<Combination>& pieces = pieces_[size_t(channel)];
    // The first piece that ends after `first`; pieces are sorted and disjoint.
    auto it = std::upper_bound(pieces.begin(), pieces.end(), first,
                               [](SampleTime p, const Combination& c) { return p < c.destPos + c.duration; });
    for (; it != pieces.end() && left > 0; ++it) {
        const Combination& c = *it;
        if (pos < c.destPos) {
            const SampleTime zeros = std::min(left, c.destPos - pos);
            std::fill_n(out, size_t(zeros), 0.0f);
            out += zeros;
            pos += zeros;
            left -= zeros;
            if (left == 0)
                break;
        }
        const SampleTime n = std::min(c.destPos + c.duration - pos, left);
        const int got = sources_[size_t(c.depNum)]->GetSamplesForChannel(c.depChan, out, pos + c.depPos - c.destPos, n);
        // A source that delivers less than asked, or a negative count, leaves a remainder that
        // must not keep old buffer contents.
        std::fill(out + std::max(got, 0), out + n, 0.0f);
        out += n;
        pos += n;
        left -= n;
    }
    std::fill_n(out, size_t(left), 0.0f);
    return static_cast<int>(count);
}

// --- the node

CombineEffect::CombineEffect(const std::vector<SoundEffectPtr>& deps, const Combinations& combinations,
                             std::vector<SampleTime> frameCounts, int channelCount)
    : SoundEffect(deps, channelCount, FirstRate(deps)), combinations_(combinations),
      frameCounts_(std::move(frameCounts))
{
    // Callers may pass pieces in any order and with 0 frames. Sorting comes before the check,
    // which compares each piece with the one before it and would otherwise report an overlap;
    // negative durations are left in for the check to refuse.
    for (std::vector<Combination>& pieces : combinations_) {
        pieces.erase(std::remove_if(pieces.begin(), pieces.end(), [](const Combination& c) { return c.duration == 0; }),
                     pieces.end());
        std::stable_sort(pieces.begin(), pieces.end(),
                         [](const Combination& a, const Combination& b) { return a.destPos < b.destPos; });
    }
    const std::string problem = PiecesProblem(combinations_, frameCounts_, ChannelCount(), static_cast<int>(deps.size()),
                                              [&deps](int i) { return deps[size_t(i)]->ChannelCount(); });
    if (!problem.empty())
        throw std::invalid_argument("The pieces cannot be combined: " + problem + ".");
    combinations_.resize(size_t(ChannelCount()));
}

// A silence: no dependencies and no pieces, just lengths. The max keeps a negative channel count
// from turning into a huge list size before the check can refuse it.
CombineEffect::CombineEffect(std::vector<SampleTime> frameCounts, int channelCount, double frameRate)
    : SoundEffect(channelCount, frameRate), combinations_(size_t(std::max(channelCount, 0))),
      frameCounts_(std::move(frameCounts))
{
    const std::string problem = PiecesProblem(combinations_, frameCounts_, ChannelCount(), 0, [](int) { return 0; });
    if (!problem.empty())
        throw std::invalid_argument("The silence cannot be made: " + problem + ".");
}

CombineEffect::CombineEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : SoundEffect(value, dependencies)
{
    const Serial::MyConstValue lists = value.Member("combinations");
    combinations_.resize(lists.Size());
    for (size_t ch = 0; ch < combinations_.size(); ++ch) {
        const Serial::MyConstValue list = lists.Element(ch);
        combinations_[ch].resize(list.Size());
        for (size_t i = 0; i < list.Size(); ++i) {
            const Serial::MyConstValue piece = list.Element(i);
            Combination& c = combinations_[ch][i];
            piece.Member("dep-num").Get(c.depNum);
            piece.Member("dep-chan").Get(c.depChan);
            piece.Member("dep-pos").Get(c.depPos);
            piece.Member("dest-pos").Get(c.destPos);
            piece.Member("duration").Get(c.duration);
        }
    }
    const Serial::MyConstValue counts = value.Member("frameCounts");
    frameCounts_.resize(counts.Size());
    for (size_t ch = 0; ch < frameCounts_.size(); ++ch)
        counts.Element(ch).Get(frameCounts_[ch]);
    // The constructor from sounds takes its rate from the first one, and a saved node must agree
    // with that. A saved silence has no sound to compare with.
    if (!dependencies.empty() && dependencies.front()->FrameRate() != FrameRate())
        throw std::runtime_error("A saved combining edit has another frame rate than its first sound.");
    // Saved pieces are checked as they stand, neither sorted nor stripped of empty ones. What
    // DoSerialize writes passes, because the node's lists are already in that form.
    const std::string problem =
        PiecesProblem(combinations_, frameCounts_, ChannelCount(), static_cast<int>(dependencies.size()),
                      [&dependencies](int i) { return dependencies[size_t(i)]->ChannelCount(); });
    if (!problem.empty())
        throw std::runtime_error("A saved combining edit cannot be read: " + problem + ".");
    combinations_.resize(size_t(ChannelCount()));
}

CombineEffect::~CombineEffect() = default;

// Counts over all channels, so a stereo node with 3 pieces in each channel has 6. The collapse of
// combine nodes measures size by this number.
int CombineEffect::CombinationCount() const
{
    size_t count = 0;
    for (const auto& pieces : combinations_)
        count += pieces.size();
    return static_cast<int>(count);
}

// Gives 0 for a null node and for any node of another type, as well as for a pure silence.
int CombinationCount(const SoundEffectPtr& node)
{
    const auto* combine = dynamic_cast<const CombineEffect*>(node.get());
    return combine ? combine->CombinationCount() : 0;
}

SoundDataPtr CombineEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    // SoundCombiner refuses an empty list of sources, so a silence needs data of its own.
    if (Dependencies().empty())
        return std::make_shared<SilenceData>(FrameRate(), frameCounts_);
    std::vector<SoundDataPtr> sources;
    // One source per dependency in the same order, because depNum indexes this list.
    for (const SoundEffectPtr& dep : Dependencies())
        sources.push_back(dep->BuildSoundData(built, player));
    return std::make_shared<SoundCombiner>(std::move(sources), combinations_, frameCounts_, ChannelCount());
}

MCCache CombineEffect::DoBuildPreviewCache()
{
    std::vector<MCCache> below;
    for (const SoundEffectPtr& dep : Dependencies())
        below.push_back(dep->GetPreviewCache());
    MCCache trees(ChannelCount());
    for (int ch = 0; ch < ChannelCount(); ++ch) {
        CacheNodePtr current;
        // Builds the tree from left to right: before each piece, the tree is brought to exactly
        // destPos frames, so the piece can be inserted at its end.
        for (const Combination& c : combinations_[size_t(ch)]) {
            const MCCache& from = below[size_t(c.depNum)];
            const CacheNodePtr source =
                c.depChan < from.ChannelCount() && from[c.depChan] ? from[c.depChan] : EmptyCombinedTree(0);
            CacheNodePtr piece;
            const SampleTime length = source->FrameCount();
            // Matches the zeros SoundCombiner writes for a short source. With 100 source frames
            // and a piece of 50 from 80, the subset 80-100 gives 20 frames and 30 frames of
            // silence follow. A piece that starts at or after the end of the source is silent
            // throughout.
            if (length < c.depPos + c.duration) {
                PN::ArchivedOutput() << "A CombineEffect's dependency is too short by " << c.depPos + c.duration << " - "
                          << length << " = " << c.depPos + c.duration - length << " samples. Padding with silence."
                          << std::endl;
                if (c.depPos < length) {
                    piece = source->SubSet(source, c.depPos, length);
                    piece = piece->InsertVoid(piece, piece->FrameCount(), c.duration - piece->FrameCount());
                } else {
                    piece = EmptyCombinedTree(c.duration);
                }
            } else {
                piece = source->SubSet(source, c.depPos, c.depPos + c.duration);
            }
            if (current) {
                if (c.destPos > current->FrameCount())
                    current = current->InsertVoid(current, current->FrameCount(), c.destPos - current->FrameCount());
            } else {
                current = EmptyCombinedTree(c.destPos);
            }
            current = current->Insert(current, current->FrameCount(), piece);
        }
        // Silence after the last piece is known only from the channel's length, and a channel
        // without pieces is silent over all of it.
        const SampleTime total = frameCounts_[size_t(ch)];
        if (!current)
            current = EmptyCombinedTree(total);
        else if (current->FrameCount() < total)
            current = current->InsertVoid(current, current->FrameCount(), total - current->FrameCount());
        trees[ch] = current;
    }
    return trees;
}

MCEnsemble CombineEffect::DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool) const
{
    if (dep < 0 || dep >= static_cast<int>(Dependencies().size()))
        return MCEnsemble(forward ? ChannelCount() : 0);
    MCEnsemble result(forward ? ChannelCount() : Dependencies()[size_t(dep)]->ChannelCount());
    for (int ch = 0; ch < ChannelCount(); ++ch)
        for (const Combination& c : combinations_[size_t(ch)]) {
            if (c.depNum != dep)
                continue;
            const int from = forward ? c.depChan : ch;
            const int to = forward ? ch : c.depChan;
            if (from >= ens.ChannelCount() || to >= result.ChannelCount())
                continue;
            // Cuts a copy of the selection to the part the piece covers, then shifts it. Forwards,
            // with 50 frames from 10 placed at 100, a selection [0, 30) becomes [10, 30) and then
            // [100, 120). Backwards the two positions change roles.
            Ensemble part = ens.Channel(from);
            const SampleTime begin = forward ? c.depPos : c.destPos;
            part.IntersectRange(Range{begin, begin + c.duration});
            part.Offset(forward ? c.destPos - c.depPos : c.depPos - c.destPos);
            result.Channel(to).AddEnsemble(part);
        }
    return result;
}

bool CombineEffect::DoTransformPosition(SampleTime& pos, int channel, int dep, bool forward) const
{
    // Here channel is a channel of this node, and pieces in it do not overlap, so at most one
    // holds the position. In a gap, or in a piece from another dependency, pos is left as it was.
    if (!forward) {
        for (const Combination& c : combinations_[size_t(channel)])
            if (c.depNum == dep && c.destPos <= pos && pos < c.destPos + c.duration) {
                pos = pos - c.destPos + c.depPos;
                return true;
            }
        return false;
    }
    // Forwards, channel belongs to the dependency and may be used by any output channel. The
    // search compares against this copy because pos may be overwritten by a piece already passed,
    // while a later piece that does hold the position still wins.
    const SampleTime position = pos;
    for (const auto& pieces : combinations_)
        for (const Combination& c : pieces) {
            if (c.depNum != dep || c.depChan != channel)
                continue;
            if (position > c.depPos + c.duration) {
                pos = c.destPos;
            } else if (c.depPos <= position && position < c.depPos + c.duration) {
                pos = position - c.depPos + c.destPos;
                return true;
            }
        }
    return false;
}

// Lists each place where a source frame is heard, since a range may be used more than once. Only
// the part appended here is sorted and freed of duplicates; what the caller had in out stays
// untouched. The start is kept as an index because push_back may invalidate iterators.
void CombineEffect::DoTransformPositions(std::vector<SampleTime>& out, SampleTime pos, int channel, int dep) const
{
    const size_t before = out.size();
    for (const auto& pieces : combinations_)
        for (const Combination& c : pieces)
            if (c.depNum == dep && c.depChan == channel && c.depPos <= pos && pos < c.depPos + c.duration)
                out.push_back(pos - c.depPos + c.destPos);
    std::sort(out.begin() + std::ptrdiff_t(before), out.end());
    out.erase(std::unique(out.begin() + std::ptrdiff_t(before), out.end()), out.end());
}

std::vector<Marker> CombineEffect::DoComputeMarkers() const
{
    struct Made {
        Marker marker;
        bool onStart;
    };
    std::vector<Made> made;
    const std::vector<SoundEffectPtr>& deps = Dependencies();
    for (size_t d = 0; d < deps.size(); ++d) {
        // Only pieces from the lowest used channel of a dependency carry its markers, so the cuts
        // made in its other channels do not add more copies. A dependency that no piece uses gives
        // none.
        int chosen = -1;
        for (const auto& pieces : combinations_)
            for (const Combination& c : pieces)
                if (c.depNum == int(d) && (chosen < 0 || c.depChan < chosen))
                    chosen = c.depChan;
        if (chosen < 0)
            continue;
        const Markers& markers = deps[d]->GetMarkers();
        for (int m = 0; m < markers.Size(); ++m) {
            const Marker& marker = markers.At(m);
            const SampleTime p = marker.Position();
            // The end of a piece's source range takes a marker only where no
            // piece goes on from it: a marker where material was inserted
            // (the source cut at the marker, something else between the two
            // parts) moves behind the insertion and is not left in front too.
            bool inside = false;
            for (const auto& pieces : combinations_)
                for (const Combination& c : pieces)
                    if (c.depNum == int(d) && c.depChan == chosen && c.depPos <= p && p < c.depPos + c.duration)
                        inside = true;
            // Take a source cut at 100 with 20 frames inserted, so that its second part lies at
            // 120. A marker at 100 is inside the second part and moves to 120 alone. If the second
            // part had been deleted, the marker would stay at 100, at the end of the first. A
            // range used twice has its markers in both places.
            for (const auto& pieces : combinations_)
                for (const Combination& c : pieces)
                    if (c.depNum == int(d) && c.depChan == chosen && c.depPos <= p &&
                        (p < c.depPos + c.duration || (!inside && p == c.depPos + c.duration))) {
                        const SampleTime at = p - c.depPos + c.destPos;
                        made.push_back({Marker(at, marker.Name()), at == c.destPos});
                    }
        }
    }
    // At equal positions, markers from the start of a piece go last, which the loop below relies
    // on to let them replace those before them.
    std::stable_sort(made.begin(), made.end(), [](const Made& a, const Made& b) {
        if (a.marker.Position() != b.marker.Position())
            return a.marker.Position() < b.marker.Position();
        return !a.onStart && b.onStart;
    });
    std::vector<Marker> result;
    for (size_t i = 0; i < made.size(); ++i) {
        // Leaves one marker per position. The first one found there stays unless a marker on the
        // start of a piece follows; of several such, the last wins.
        if (result.empty() || result.back().Position() != made[i].marker.Position())
            result.push_back(made[i].marker);
        else if (made[i].onStart)
            result.back() = made[i].marker;
    }
    return result;
}

void CombineEffect::DoSerialize(Serial::MyValue value) const
{
    SoundEffect::DoSerialize(value);
    value.Member("id").Set("combine");
    Serial::MyValue lists = value.Member("combinations");
    lists.SetArraySize(combinations_.size());
    for (size_t ch = 0; ch < combinations_.size(); ++ch) {
        Serial::MyValue list = lists.Element(ch);
        list.SetArraySize(combinations_[ch].size());
        for (size_t i = 0; i < combinations_[ch].size(); ++i) {
            const Combination& c = combinations_[ch][i];
            Serial::MyValue piece = list.Element(i);
            piece.Member("dep-num").Set(c.depNum);
            piece.Member("dep-chan").Set(c.depChan);
            piece.Member("dep-pos").Set(static_cast<long long>(c.depPos));
            piece.Member("dest-pos").Set(static_cast<long long>(c.destPos));
            piece.Member("duration").Set(static_cast<long long>(c.duration));
        }
    }
    // Lengths are saved apart from the pieces, as trailing silence cannot be told from them: a
    // piece that ends at 80 says nothing about a channel of 100 frames.
    Serial::MyValue counts = value.Member("frameCounts");
    counts.SetArraySize(frameCounts_.size());
    for (size_t ch = 0; ch < frameCounts_.size(); ++ch)
        counts.Element(ch).Set(static_cast<long long>(frameCounts_[ch]));
}

} // namespace PN
