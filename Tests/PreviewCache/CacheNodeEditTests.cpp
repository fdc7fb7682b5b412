// Edits of overview trees: erase, sub-range, insertion, silence and update.

#include "PreviewCache/CacheNode.h"
#include "PreviewCache/support/TreeTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// Returns a copy of the interleaved minimum and maximum values, so the result stays valid after
// the node is released. It reads the node's own pairs and doesn't go down to children.
std::vector<PreviewCacheSample> PairsOf(const CacheNodePtr& node)
{
    return std::vector<PreviewCacheSample>(node->CacheSamples(), node->CacheSamples() + 2 * node->CacheSize());
}

// Both bounds are pair indices and the end is excluded. PairRange(pairs, 5, 45) therefore copies
// entries 10 to 89. The end must not exceed the number of pairs held.
std::vector<PreviewCacheSample> PairRange(const std::vector<PreviewCacheSample>& pairs, size_t from, size_t to)
{
    return std::vector<PreviewCacheSample>(pairs.begin() + static_cast<long>(2 * from),
                                           pairs.begin() + static_cast<long>(2 * to));
}

// A leaf whose pair i is (-i, i).
CacheNodePtr CountingLeaf(PN::SampleTime frames)
{
    // The first frame of a pair is negative and the others are positive, which gives the minimum
    // -i and the maximum i. The factor 1.0001 lifts the value just above the whole number so that
    // cutting toward zero yields i and not i - 1: pair 7 is stored from about 7.0007. Up to 10240
    // frames stay in a single leaf, which callers depend on when they read the pairs directly.
    std::vector<float> samples(static_cast<size_t>(frames));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = ((i % 20) == 0 ? -1.0f : 1.0f) * static_cast<float>(i / 20) / 32767.0f * 1.0001f;
    return TreeFromSamples(samples);
}

// Equal samples make the pairs alike, so tests with these leaves tell them apart by node address
// and frame count.
CacheNodePtr FlatLeaf(PN::SampleTime frames, float value)
{
    std::vector<float> samples(static_cast<size_t>(frames), value);
    return TreeFromSamples(samples);
}

// The pair that stands for no data. Its minimum is the highest value and its maximum the lowest,
// so merging it with a real pair leaves the real pair unchanged.
const std::vector<PreviewCacheSample> kEmptyPair = {32767, -32767};

} // namespace

TEST(CacheNodeEdit, EraseKeepsWholePairsAroundTheCut)
{
    CacheNodePtr leaf = CountingLeaf(1000);
    const std::vector<PreviewCacheSample> old = PairsOf(leaf);
    // Makes sure the helper really counts before the cuts below depend on it: entry 15 is the
    // maximum of pair 7.
    ASSERT_EQ(old[2 * 7 + 1], 7);

    // An empty range changes nothing, and the same node comes back rather than a copy.
    EXPECT_EQ(leaf->Erase(leaf, 300, 300).get(), leaf.get());
    // Bounds outside the leaf act as if they were clamped to it, so -5 to 1005 also removes all
    // 1000 frames. What remains is a childless node of no frames, not a null pointer.
    for (auto [b, e] : {std::pair<PN::SampleTime, PN::SampleTime>{0, 1000}, {-5, 1005}}) {
        CacheNodePtr none = leaf->Erase(leaf, b, e);
        EXPECT_EQ(none->FrameCount(), 0);
        EXPECT_EQ(none->ChildCount(), 0);
    }

    // Both ends lie on the pair grid, so exactly pairs 5 to 9 disappear and 45 of the 50 remain.
    CacheNodePtr aligned = leaf->Erase(leaf, 100, 200);
    ASSERT_EQ(aligned->FrameCount(), 900);
    std::vector<PreviewCacheSample> pairs = PairsOf(aligned);
    EXPECT_EQ(PairRange(pairs, 0, 5), PairRange(old, 0, 5));
    EXPECT_EQ(PairRange(pairs, 5, 45), PairRange(old, 10, 50));

    // The cut runs through pairs 5 and 9. The values of their remaining frames can't be separated
    // from the erased ones, so both pairs go entirely and 45 whole pairs remain.
    CacheNodePtr inside = leaf->Erase(leaf, 110, 190);
    ASSERT_EQ(inside->FrameCount(), 920);
    pairs = PairsOf(inside);
    EXPECT_EQ(PairRange(pairs, 0, 5), PairRange(old, 0, 5));
    EXPECT_EQ(PairRange(pairs, 5, 45), PairRange(old, 10, 50));
    // 920 frames need 46 pairs, one more than was kept. The gap is filled at the end with the pair
    // for no data.
    EXPECT_EQ(PairRange(pairs, 45, 46), kEmptyPair);
}

// 30000 frames make leaves of 10240, 10240 and 9520. Once the first two are gone, the third
// becomes the root itself, with no parent around it and no copy made.
TEST(CacheNodeEdit, EraseOfAllButOneChildReturnsThatChild)
{
    CacheNodePtr tree = TreeFromSamples(std::vector<float>(30000, 0.1f));
    ASSERT_EQ(tree->ChildCount(), 3);
    CacheNodePtr rest = tree->Erase(tree, 0, 20480);
    EXPECT_EQ(rest.get(), tree->Child(2).get());
}

TEST(CacheNodeEdit, SubSetKeepsOnlyWholePairs)
{
    CacheNodePtr leaf = CountingLeaf(1000);
    EXPECT_EQ(PairsOf(leaf->SubSet(leaf, 0, 1000)), PairsOf(leaf));

    CacheNodePtr odd = CountingLeaf(1005);
    // The last pair of the 1005 frames covers only 5 of them. SubSet doesn't carry it over, even
    // though the range takes in the whole leaf, and puts the pair for no data in its place.
    std::vector<PreviewCacheSample> pairs = PairsOf(odd->SubSet(odd, 0, 1005));
    EXPECT_EQ(PairRange(pairs, 0, 50), PairRange(PairsOf(odd), 0, 50));
    EXPECT_EQ(PairRange(pairs, 50, 51), kEmptyPair);

    // Of the pairs touched by frames 25 to 74, only pair 2, frames 40 to 59, lies wholly inside.
    // It moves to the front, and the other two of the three pairs that 50 frames need stay without
    // data.
    CacheNodePtr part = leaf->SubSet(leaf, 25, 75);
    ASSERT_EQ(part->FrameCount(), 50);
    pairs = PairsOf(part);
    EXPECT_EQ(PairRange(pairs, 0, 1), PairRange(PairsOf(leaf), 2, 3));
    EXPECT_EQ(PairRange(pairs, 1, 2), kEmptyPair);
    EXPECT_EQ(PairRange(pairs, 2, 3), kEmptyPair);

    // The root's first child covers 163840 frames, so the range from 170000 lies entirely in the
    // second. The result must not be higher than that child, which rules out leftover parents with
    // nothing else below them.
    CacheNodePtr tree = TreeFromSamples(std::vector<float>(200000, 0.1f));
    CacheNodePtr inChild = tree->SubSet(tree, 170000, 180000);
    EXPECT_LE(inChild->Level(), tree->Child(1)->Level());
    EXPECT_EQ(inChild->FrameCount(), 10000);
}

// Returning the same root lets a caller see by address that nothing changed. All three forms of
// insertion are covered: a tree, silence and raw pairs.
TEST(CacheNodeEdit, InsertionsOfNothingReturnTheSameRoot)
{
    CacheNodePtr tree = TreeFromSamples(std::vector<float>(30000, 0.1f));
    CacheNodePtr none(new CacheNode(PN::SampleTime(0)));
    // The pairs are real, so it is the frame count of 0 alone that makes the third insertion
    // empty.
    PreviewCacheSample pair[2] = {0, 0};
    EXPECT_EQ(tree->Insert(tree, 100, none).get(), tree.get());
    EXPECT_EQ(tree->InsertVoid(tree, 100, 0).get(), tree.get());
    EXPECT_EQ(tree->Insert(tree, 100, pair, 20, 0).get(), tree.get());
}

TEST(CacheNodeEdit, InsertPlacesFramesInOrder)
{
    CacheNodePtr a = FlatLeaf(1000, 0.25f), b = FlatLeaf(500, -0.5f);
    // The plain pointers are only compared by address. a and b own the nodes and outlive the
    // table.
    struct Case {
        PN::SampleTime pos;
        const CacheNode* first;
        const CacheNode* second;
    } cases[] = {{0, b.get(), a.get()}, {1000, a.get(), b.get()}};
    for (const Case& c : cases) {
        // Positions 0 and 1000 are the two ends of a, so neither leaf is cut. Both are placed
        // unchanged under a new parent, in the order of their frames.
        CacheNodePtr tree = a->Insert(a, c.pos, b);
        ASSERT_EQ(tree->OversamplingFactor(), 80) << "pos " << c.pos;
        ASSERT_EQ(tree->ChildCount(), 2);
        EXPECT_EQ(tree->Child(0).get(), c.first);
        EXPECT_EQ(tree->Child(1).get(), c.second);
    }
    // On a boundary between children the frames join the end of the earlier one.
    CacheNodePtr two = TreeFromSamples(std::vector<float>(10240 + 3000, 0.1f));
    CacheNodePtr joined = two->Insert(two, 10240, b);
    EXPECT_EQ(CheckWholeTree(joined), "");
    std::vector<Leaf> leaves = Leaves(joined);
    ASSERT_EQ(leaves.size(), 3u);
    // Comparing addresses shows that no leaf was rebuilt or merged: 500 frames remain a leaf of
    // their own between one of 10240 and one of 3000.
    EXPECT_EQ(leaves[0].node.get(), two->Child(0).get());
    EXPECT_EQ(leaves[1].node.get(), b.get());
    EXPECT_EQ(leaves[2].node.get(), two->Child(1).get());

    // A higher tree into a leaf: the leaf is wrapped first.
    CacheNodePtr big = TreeFromSamples(std::vector<float>(100000, 0.1f));
    // Position 400 splits the leaf, so the larger tree ends up between its two parts, and 1000 +
    // 100000 frames remain in total.
    CacheNodePtr grown = a->Insert(a, 400, big);
    EXPECT_EQ(grown->FrameCount(), 101000);
    EXPECT_EQ(CheckWholeTree(grown), "");
}

TEST(CacheNodeEdit, SilenceAndUpdate)
{
    CacheNodePtr none(new CacheNode(PN::SampleTime(0)));
    CacheNodePtr silence = none->InsertVoid(none, 0, 100000);
    EXPECT_EQ(silence->FrameCount(), 100000);
    EXPECT_EQ(CheckWholeTree(silence), "");
    // Silence is data: its pairs are (0, 0), unlike the pair for no data, whose minimum lies above
    // its maximum.
    for (const Leaf& leaf : Leaves(silence))
        EXPECT_EQ(PairsOf(leaf.node), std::vector<PreviewCacheSample>(2 * leaf.node->CacheSize(), 0));

    CacheNodePtr tree = TreeFromSamples(std::vector<float>(30000, 0.1f));
    // 100 pairs of 20 frames cover 2000 frames, enough for the largest update in the table.
    std::vector<PreviewCacheSample> pairs(2 * 100, 1000);
    // Update overwrites frames in place and lengthens the tree only when it runs past the end:
    // 29000 + 2000 gives 31000 frames, while the other two cases stay within the 30000.
    struct Case {
        PN::SampleTime pos, size, frames;
    } cases[] = {{1000, 2000, 30000}, {29000, 1000, 30000}, {29000, 2000, 31000}};
    for (const Case& c : cases) {
        CacheNodePtr updated = tree->Update(tree, c.pos, pairs.data(), 20, c.size);
        EXPECT_EQ(updated->FrameCount(), c.frames) << "pos " << c.pos << ", size " << c.size;
        EXPECT_EQ(CheckWholeTree(updated), "");
    }
}

TEST(CacheNodeEdit, EditsOfALongTreeBuildFewNodes)
{
    // 409600 frames are exactly 40 leaves, so the 70 appends below build 2800 full leaves.
    std::vector<float> block(409600);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>(i % 4410) / 4410.0f - 0.5f;
    CacheNodePtr tree(new CacheNode(PN::SampleTime(0)));
    for (int i = 0; i < 70; ++i) // ten minutes at 48 kHz
        tree = tree->Append(tree, block.data(), static_cast<PN::SampleTime>(block.size()));
    // The limits below grow with the height of the tree and not with its 2800 leaves. An edit that
    // rebuilt the leaves on one side of the cut would go far beyond them.
    const size_t height = static_cast<size_t>(tree->Level()) + 1;
    // 12345 isn't a multiple of 20, so the edit position falls inside a pair as well as inside a
    // leaf, which forces the leaf there to be cut.
    const PN::SampleTime middle = tree->FrameCount() / 2 + 12345;

    CacheNodePtr erased = tree->Erase(tree, middle, middle + 777777);
    EXPECT_LE(NewNodeCount(erased, tree), 4 * height);
    // The inserted piece comes from the same tree, so leaves it shares with it needn't be new
    // nodes.
    CacheNodePtr inserted = tree->Insert(tree, middle, tree->SubSet(tree, 1000, 50000));
    EXPECT_LE(NewNodeCount(inserted, tree), 8 * height);
    // An hour of silence is 172800000 frames, or 16875 full leaves. The limit can only be met when
    // equal silent nodes are shared instead of being built one by one.
    CacheNodePtr silence = tree->InsertVoid(tree, middle, PN::SampleTime(48000) * 3600);
    EXPECT_LE(NewNodeCount(silence, tree), 8 * height + 40);
}

// Random edits against the samples they stand for. Leaves that no edit cut
// hold exactly the pairs of their frames; leaves at an edit position may carry
// pairs shifted by less than a pair, and are skipped.
namespace {

// The tree and the samples must describe the same frames after each edit. seams lists the frame
// positions where an edit may have disturbed the pairs; it is unsorted and may hold duplicates,
// which does no harm because it is only searched and shifted.
struct Edited {
    CacheNodePtr tree;
    std::vector<float> samples;
    std::vector<PN::SampleTime> seams;
    // The length is taken from the samples and not from the tree, so that Verify can compare the
    // tree against it.
    PN::SampleTime Frames() const { return static_cast<PN::SampleTime>(samples.size()); }
};

// Takes frames b to e, without e, out of both the tree and the samples. Seams in the range,
// including those on its ends, are counted from b: with b = 300, a seam at 500 becomes 200. The
// two ends become seams as well, because SubSet doesn't keep the pairs cut there. The source isn't
// changed, so the result may be assigned back to it.
Edited Piece(const Edited& from, PN::SampleTime b, PN::SampleTime e)
{
    Edited piece;
    piece.tree = from.tree->SubSet(from.tree, b, e);
    piece.samples.assign(from.samples.begin() + b, from.samples.begin() + e);
    for (PN::SampleTime s : from.seams)
        if (s >= b && s <= e)
            piece.seams.push_back(s - b);
    piece.seams.push_back(0);
    piece.seams.push_back(e - b);
    return piece;
}

// newTree has to be computed from m.tree before the call, since this function only does the
// bookkeeping and then replaces the tree. The piece's own tree isn't used, so it may be null.
void InsertInto(Edited& m, PN::SampleTime pos, const Edited& piece, CacheNodePtr newTree)
{
    const PN::SampleTime n = piece.Frames();
    // The old seams have to move before the piece's are added, or the added ones would be shifted
    // a second time. Inserting 50 frames at 100 moves a seam at 120 to 170 and leaves one at 100
    // alone, while a seam at 10 in the piece becomes 110.
    for (PN::SampleTime& s : m.seams)
        if (s > pos)
            s += n;
    for (PN::SampleTime s : piece.seams)
        m.seams.push_back(s + pos);
    m.seams.push_back(pos);
    m.seams.push_back(pos + n);
    m.samples.insert(m.samples.begin() + pos, piece.samples.begin(), piece.samples.end());
    m.tree = std::move(newTree);
}

void EraseFrom(Edited& m, PN::SampleTime b, PN::SampleTime e, CacheNodePtr newTree)
{
    // Seams before the cut stay, those from b to e fall together on b, and later ones move down by
    // the erased length. Erasing 100 to 150 turns 120 and 150 into 100, and 170 into 120.
    for (PN::SampleTime& s : m.seams)
        s = s < b ? s : (s <= e ? b : s - (e - b));
    m.seams.push_back(b);
    m.samples.erase(m.samples.begin() + b, m.samples.begin() + e);
    m.tree = std::move(newTree);
}

// The pairs come out in frame order on a grid that starts at the first sample, the form in which
// Insert and Update take raw pairs. If the length isn't a multiple of 20, the last pair covers the
// remainder.
std::vector<PreviewCacheSample> LeafPairsOf(const std::vector<float>& samples)
{
    std::vector<PreviewCacheSample> pairs;
    for (const Leaf& leaf : Leaves(TreeFromSamples(samples)))
        pairs.insert(pairs.end(), leaf.node->CacheSamples(), leaf.node->CacheSamples() + 2 * leaf.node->CacheSize());
    return pairs;
}

// Checks the tree; returns the number of pairs compared with the samples.
size_t Verify(const Edited& m, const std::string& step)
{
    // EXPECT is used because ASSERT needs a function that returns void. The caller looks at
    // HasFailure() to decide whether to go on.
    EXPECT_EQ(m.tree->FrameCount(), m.Frames()) << step;
    EXPECT_EQ(CheckWholeTree(m.tree), "") << step;
    CacheNodePtr rebuilt = TreeFromSamples(m.samples);
    size_t compared = 0;
    std::vector<float> pixels;
    for (const Leaf& leaf : Leaves(m.tree)) {
        const PN::SampleTime end = leaf.start + leaf.node->FrameCount();
        // Both ends of the leaf count, so a leaf that merely touches an edit position is skipped
        // as well. Its neighbour across the seam is skipped for the same reason.
        const bool cut = std::any_of(m.seams.begin(), m.seams.end(),
                                     [&](PN::SampleTime s) { return s >= leaf.start && s <= end; });
        if (cut || leaf.node->FrameCount() == 0)
            continue;
        const PN::SampleTime pairs = leaf.node->CacheSize();
        for (PN::SampleTime i = 0; i < pairs; ++i) {
            // Pairs are counted from the start of their own leaf. After insertions of odd lengths
            // a leaf can begin at a frame that isn't a multiple of 20, so there is no common grid
            // for the whole tree.
            const PN::SampleTime from = leaf.start + 20 * i;
            const auto expected = PairOf(m.samples.data() + from, static_cast<size_t>(std::min<PN::SampleTime>(20, end - from)));
            const PreviewCacheSample* got = leaf.node->CacheSamples() + 2 * i;
            if (got[0] != expected.first || got[1] != expected.second) {
                // Stops at the first wrong pair, since one misplaced leaf would otherwise report
                // hundreds of them.
                ADD_FAILURE() << step << ": pair at frame " << from << " is (" << got[0] << ", " << got[1]
                              << "), frames say (" << expected.first << ", " << expected.second << ")";
                return compared;
            }
        }
        // Where the leaf lies on the rebuilt tree's pair grid, the rebuilt tree reads the same.
        if (leaf.start % 20 == 0 && leaf.node->FrameCount() % 20 == 0) {
            // The rebuilt tree has its pairs at multiples of 20, so only a leaf with such a start
            // has matching pairs. A length that isn't a multiple would make the last pixel take in
            // frames of the next leaf.
            const int count = static_cast<int>(pairs);
            pixels.assign(2 * static_cast<size_t>(count), 0);
            EXPECT_TRUE(rebuilt->GetMinMax(pixels.data(), 0.05, static_cast<double>(leaf.start), count));
            for (int p = 0; p < count; ++p) {
                EXPECT_EQ(pixels[2 * p], PreviewToFloat(leaf.node->CacheSamples()[2 * p])) << step;
                EXPECT_EQ(pixels[2 * p + 1], PreviewToFloat(leaf.node->CacheSamples()[2 * p + 1])) << step;
            }
        }
        compared += static_cast<size_t>(pairs);
    }
    return compared;
}

} // namespace

TEST(CacheNodeEdit, RandomEditsKeepTreesSoundAndPairsTrue)
{
    ScratchFolder folder;
    const std::vector<float> sweep = SoxSignal(folder, 1, 4, {"sine", "50-12000"});
    const std::vector<float> noise = SoxSignal(folder, 1, 3, {"pinknoise"});
    if (sweep.empty() || noise.empty()) {
        GTEST_SKIP() << "sox is not available";
    }
    AssertionRecorder assertions;
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        // Raising hi to at least lo turns an empty range into the single value lo, where the
        // distribution itself would have undefined behaviour.
        auto uniform = [&](PN::SampleTime lo, PN::SampleTime hi) {
            return std::uniform_int_distribution<PN::SampleTime>(lo, std::max(lo, hi))(random);
        };
        // Both start without seams, because neither tree has been edited yet.
        const Edited other{TreeFromSamples(noise, 33333), noise, {}};
        Edited m{TreeFromSamples(sweep, 12345), sweep, {}};
        // A position: anywhere, at an end, or on a leaf boundary.
        auto position = [&](const Edited& e) {
            switch (uniform(0, 3)) {
            case 0: return PN::SampleTime(0);
            case 1: return e.Frames();
            case 2: {
                std::vector<Leaf> leaves = Leaves(e.tree);
                return leaves[static_cast<size_t>(uniform(0, static_cast<PN::SampleTime>(leaves.size()) - 1))].start;
            }
            default: return uniform(0, e.Frames());
            }
        };
        // Mixes edits within a few pairs, edits of up to about three leaves, and edits of up to
        // half the limit. The result is at least 1, and the inner max keeps that true for a limit
        // of 1.
        auto length = [&](PN::SampleTime limit) {
            switch (uniform(0, 2)) {
            case 0: return uniform(1, std::min<PN::SampleTime>(100, limit));
            case 1: return uniform(1, std::min<PN::SampleTime>(30000, limit));
            default: return uniform(1, std::max<PN::SampleTime>(1, limit / 2));
            }
        };
        size_t compared = 0;
        for (int step = 0; step < 120; ++step) {
            const PN::SampleTime n = m.Frames();
            int op = static_cast<int>(uniform(0, 5));
            // Above 900000 frames the step becomes an erase, which keeps the size of the tree and
            // the time for Verify bounded. An empty tree gets an insertion instead, since there is
            // nothing in it to cut.
            if (n > 900000)
                op = 0;
            if (n == 0)
                op = 2;
            std::string what;
            switch (op) {
            case 0: { // erase
                const PN::SampleTime b = uniform(0, n - 1), e = std::min(n, b + length(n - b));
                what = "erase [" + std::to_string(b) + ", " + std::to_string(e) + ")";
                // The new tree is an argument, so it is computed from the old tree before
                // EraseFrom changes anything. The other cases rely on the same order.
                EraseFrom(m, b, e, m.tree->Erase(m.tree, b, e));
                break;
            }
            case 1: { // keep a sub-range
                // Asks for at least a third of the frames so that repeated cuts don't shrink the
                // tree to almost nothing. Near the end the range is still cut off at n.
                const PN::SampleTime b = uniform(0, n - 1), e = std::min(n, b + std::max<PN::SampleTime>(length(n - b), n / 3));
                what = "subset [" + std::to_string(b) + ", " + std::to_string(e) + ")";
                m = Piece(m, b, e);
                break;
            }
            case 2: { // insert a piece of another tree, or of this one
                const Edited& source = uniform(0, 1) ? other : m;
                const PN::SampleTime sn = source.Frames();
                if (sn == 0)
                    continue;
                const PN::SampleTime b = uniform(0, sn - 1), e = std::min(sn, b + length(sn - b));
                // The piece holds its own copy of the samples. When the source is m itself, this
                // keeps the insertion below from reading the vector it is growing.
                const Edited piece = Piece(source, b, e);
                const PN::SampleTime pos = position(m);
                what = "insert " + std::to_string(e - b) + " frames at " + std::to_string(pos);
                InsertInto(m, pos, piece, m.tree->Insert(m.tree, pos, piece.tree));
                break;
            }
            case 3: { // silence
                const PN::SampleTime pos = position(m), size = length(200000);
                what = "silence of " + std::to_string(size) + " at " + std::to_string(pos);
                // The null tree is fine here, as InsertInto reads only the samples and seams of a
                // piece.
                Edited zeros{nullptr, std::vector<float>(static_cast<size_t>(size), 0.0f), {}};
                InsertInto(m, pos, zeros, m.tree->InsertVoid(m.tree, pos, size));
                break;
            }
            case 4: { // pairs computed elsewhere
                // from is drawn so that from + size never passes the end of the noise.
                const PN::SampleTime size = uniform(1, 25000), from = uniform(0, static_cast<PN::SampleTime>(noise.size()) - size);
                Edited block{nullptr, std::vector<float>(noise.begin() + from, noise.begin() + from + size), {}};
                const std::vector<PreviewCacheSample> pairs = LeafPairsOf(block.samples);
                const PN::SampleTime pos = position(m);
                what = "insert pairs of " + std::to_string(size) + " at " + std::to_string(pos);
                InsertInto(m, pos, block, m.tree->Insert(m.tree, pos, pairs.data(), 20, size));
                break;
            }
            default: { // update
                const PN::SampleTime size = uniform(1, 25000), from = uniform(0, static_cast<PN::SampleTime>(noise.size()) - size);
                Edited block{nullptr, std::vector<float>(noise.begin() + from, noise.begin() + from + size), {}};
                const std::vector<PreviewCacheSample> pairs = LeafPairsOf(block.samples);
                // n itself is allowed, and an update there overwrites nothing and only adds
                // frames.
                const PN::SampleTime pos = uniform(0, n);
                what = "update " + std::to_string(size) + " at " + std::to_string(pos);
                // This has to come first, because InsertInto then sets m.tree to null. EraseFrom
                // puts the updated tree in place before Verify reads it.
                CacheNodePtr updated = m.tree->Update(m.tree, pos, pairs.data(), 20, size);
                InsertInto(m, pos, block, nullptr);
                // The update is mirrored in the samples as an insertion followed by erasing the
                // old frames, which now begin at pos + size. The cap handles an update past the
                // end: with 30000 frames, pos 29000 and size 2000, the insertion gives 32000,
                // frames 31000 to 32000 are erased, and 31000 remain.
                const PN::SampleTime oldEnd = std::min(pos + 2 * size, m.Frames());
                EraseFrom(m, pos + size, oldEnd, updated);
                break;
            }
            }
            compared += Verify(m, "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " + what);
            // Later edits would build on a broken tree and bury the step that broke it.
            if (HasFailure())
                return;
        }
        // Verify skips leaves at seams, so without this check a run that compared hardly anything
        // would pass.
        EXPECT_GT(compared, 10000u) << "seed " << seed << ": too few pairs away from the seams";
    }
    EXPECT_EQ(assertions.Count(), 0) << assertions.Text();
}
