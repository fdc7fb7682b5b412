// Overview cache files: the single-file store, the growing mapped file and the
// mapped store; round trips, and damaged files read as outside input.

#include "PreviewCache/CacheCache.h"
#include "PreviewCache/GrowingMappedFile.h"
#include "PreviewCache/MappedCacheCache.h"
#include "PreviewCache/support/TreeTesting.h"
#include "Support/FullFolder.h"
#include "Utils/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// Same shape and pairs, node by node (shared nodes once).
void ExpectSameTree(const CacheNodePtr& a, const CacheNodePtr& b, const std::string& where,
                    std::set<std::pair<const CacheNode*, const CacheNode*>>& compared)
{
    ASSERT_TRUE(a && b) << where;
    // Shared nodes are reached by many paths. Without this set, a long silence built from a few
    // dozen nodes would be walked once per path, which grows with the length of the silence and
    // not with the number of nodes.
    if (!compared.insert({a.get(), b.get()}).second)
        return;
    ASSERT_EQ(a->FrameCount(), b->FrameCount()) << where;
    ASSERT_EQ(a->Level(), b->Level()) << where;
    // Must hold before the loop, which uses the indexes of `a` on `b` as well; a failed ASSERT
    // leaves only this call, so siblings are still compared.
    ASSERT_EQ(a->ChildCount(), b->ChildCount()) << where;
    ASSERT_TRUE(std::equal(a->CacheSamples(), a->CacheSamples() + 2 * a->CacheSize(), b->CacheSamples())) << where;
    for (int i = 0; i < a->ChildCount(); ++i)
        ExpectSameTree(a->Child(i), b->Child(i), where + "/" + std::to_string(i), compared);
}

void ExpectSameTree(const CacheNodePtr& a, const CacheNodePtr& b, const std::string& where = "root")
{
    std::set<std::pair<const CacheNode*, const CacheNode*>> compared;
    ExpectSameTree(a, b, where, compared);
}

int64_t SizeOf(const std::string& path) { return static_cast<int64_t>(std::filesystem::file_size(path)); }

void Patch(const std::string& path, int64_t offset, const void* bytes, size_t length)
{
    // Opening for both reading and writing keeps the rest of the file; a plain output stream would
    // empty it first. The file must exist already.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
}

} // namespace

TEST(CacheCache, TwoLeavesRoundTrip)
{
    ScratchFolder folder;
    const std::string path = folder.File("overview");
    // One pair stands for 20 frames and takes 4 bytes, so 5000 frames give 250 pairs and 7000 give
    // 350. The file checked below is then 1040 + 1440 + 20 = 2500 bytes long.
    MCCache trees{TreeFromSamples(Noise(5000, 1)), TreeFromSamples(Noise(7000, 2))};
    long long offset = 0;
    {
        // The inner scope closes this store before the file is measured and opened again.
        CacheCache store(path);
        offset = store.SaveMC(trees);
    }
    // Two node records (40-byte header and the pairs each), then count and two offsets.
    EXPECT_EQ(SizeOf(path), (40 + 4 * 250) + (40 + 4 * 350) + 20);
    CacheCache reopened(path);
    MCCache loaded = reopened.LoadMC(offset);
    ASSERT_EQ(loaded.ChannelCount(), 2);
    for (int c = 0; c < 2; ++c)
        ExpectSameTree(loaded[c], trees[c]);
}

TEST(CacheCache, DeepAndSharedTreesRoundTrip)
{
    ScratchFolder folder;
    const std::string path = folder.File("overview");
    CacheNodePtr music = TreeFromSamples(Noise(700000, 3), 100000);
    music = music->Erase(music, 1234, 456789);
    // Written out in full, these 1,728,000,000 frames would take 86,400,000 pairs or 345.6 million
    // bytes a channel, so the 2 MB limit below holds only if shared nodes are stored once.
    CacheNodePtr silence = CacheNode::CreateEmptyNode(PN::SampleTime(48000) * 3600 * 10);
    MCCache trees{music, silence, silence};
    long long offset = 0;
    {
        CacheCache store(path);
        store.SaveMC(MCCache{trees[0]}); // something before
        offset = store.SaveMC(trees);
    }
    // Ten hours of silence are a few dozen distinct nodes, written once each.
    EXPECT_LT(SizeOf(path), 2 * 1024 * 1024);
    CacheCache reopened(path);
    MCCache loaded = reopened.LoadMC(offset);
    ASSERT_EQ(loaded.ChannelCount(), 3);
    for (int c = 0; c < 3; ++c) {
        ExpectSameTree(loaded[c], trees[c], "channel " + std::to_string(c));
        EXPECT_EQ(CheckWholeTree(loaded[c]), "");
    }
    // Sharing survives the trip: two channels saved from one node come back as one node, not as
    // two equal copies.
    EXPECT_EQ(loaded[1].get(), loaded[2].get());
}

TEST(CacheCache, SeesOnlyWhatTheFileHeldWhenOpened)
{
    ScratchFolder folder;
    const std::string path = folder.File("overview");
    CacheCache store(path);
    const long long offset = store.Save(TreeFromSamples(Noise(3000, 4)));
    // The store was opened on a file without this record, and its view does not grow with its own
    // saves. Reading them back takes a second store, opened afterwards.
    EXPECT_THROW(store.Load(offset), std::runtime_error);
    CacheCache later(path);
    EXPECT_EQ(later.Load(offset)->FrameCount(), 3000);
}

TEST(CacheCache, DamagedRecordsAreRefused)
{
    ScratchFolder folder;
    const std::string good = folder.File("good");
    long long offset = 0;
    {
        CacheCache store(good);
        offset = store.Save(TreeFromSamples(Noise(30000, 5)));
    }
    // Layout: three leaf records of 40 + 2048, 40 + 2048 and 40 + 4 * 476 bytes, then the root.
    const int64_t leaf2 = 40 + 2048, leaf3 = 2 * (40 + 2048), root = offset;
    // A full leaf has 512 pairs, or 10240 frames, so 30000 frames split into 10240 + 10240 + 9520,
    // and the last leaf needs 476 pairs. The root therefore starts at 2088 + 2088 + 1944 = 6120.
    // The cases below patch fixed places in these records, so a change of layout has to stop the
    // test here.
    ASSERT_EQ(root, leaf3 + 40 + 4 * 476);
    // Each case writes the low `size` bytes of `value` at `at` and then loads from `load`; size 0
    // leaves the file whole and tests only the offset. The frame counts are picked to miss by
    // little: 10241 frames need a 513th pair, while 9510 still need 476 and so show only in the
    // root's sum, 29990 instead of 30000.
    struct Case {
        const char* what;
        int64_t at;
        int64_t value;
        int size;
        long long load;
    } cases[] = {
        {"offset past the end", 0, 0, 0, root + 100000},
        {"negative offset", 0, 0, 0, -8},
        {"offset inside a record", 0, 0, 0, root + 3},
        {"pair factor", root + 8, 2, 4, root},
        {"oversampling factor", root + 16, 100, 8, root},
        {"pair count", root + 24, 1000000, 8, root},
        {"frame count beyond the node", leaf2, 10241, 8, root},
        {"negative frame count", leaf2, -1, 8, root},
        {"child count past the end", root + 32, 100000000, 4, root},
        {"child after its parent", root + 40, root, 8, root},
        {"child at a negative offset", root + 48, -40, 8, root},
        {"child inside another record", root + 40, root - 1, 8, root},
        {"children do not add up", leaf3, 9510, 8, root},
        {"leaf with children", leaf2 + 32, 1, 4, leaf2},
    };
    // Children are written before their parents, so a valid child offset is smaller than its
    // parent's. That rule is what keeps a damaged file from forming a loop, as in the case where
    // the root names itself as a child.
    for (const Case& c : cases) {
        const std::string path = folder.File(std::string("damaged-") + std::to_string(&c - cases));
        std::filesystem::copy_file(good, path);
        if (c.size)
            Patch(path, c.at, &c.value, static_cast<size_t>(c.size));
        CacheCache store(path);
        EXPECT_THROW(store.Load(c.load), std::runtime_error) << c.what;
        // The global functions read the same damaged file but report it by an empty result, where
        // the class throws.
        SetGlobalCacheCache(path);
        EXPECT_TRUE(LoadGlobalCacheCache(c.load).empty()) << c.what;
        EXPECT_FALSE(LoadNodeFromGlobalCacheCache(c.load)) << c.what;
        // Lets go of this round's file, so that no later case or test loads from it.
        ClearGlobalCacheCache();
    }
}

TEST(CacheCache, FlippedBytesNeverGiveAnUnsoundTree)
{
    ScratchFolder folder;
    const std::string good = folder.File("good");
    long long offset = 0;
    {
        CacheCache store(good);
        CacheNodePtr tree = TreeFromSamples(Noise(200000, 6), 30000);
        // Two channels cut from one tree give the damage more than one root to be reached from.
        offset = store.SaveMC(MCCache{tree, tree->SubSet(tree, 777, 155555)});
    }
    const std::vector<char> bytes = ReadBytes(good);
    // The fixed seed repeats the same damage on every run, so a round number in a failure message
    // can be reproduced.
    std::mt19937 random(8);
    AssertionRecorder assertions;
    for (int round = 0; round < 150; ++round) {
        std::vector<char> damaged = bytes;
        // Flips up to three single bits, anywhere in the file, including the list of roots at its
        // end.
        for (int k = 0; k < 3; ++k)
            damaged[std::uniform_int_distribution<size_t>(0, damaged.size() - 1)(random)] ^=
                static_cast<char>(1 << std::uniform_int_distribution<int>(0, 7)(random));
        const std::string path = folder.File("flipped");
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the store opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
        CacheCache store(path);
        // Two outcomes are accepted: a runtime_error, or trees in which the check finds no
        // "CheckTree" problem. Another type of exception would escape and fail the test.
        try {
            for (const CacheNodePtr& root : store.LoadMC(offset))
                ASSERT_EQ(CheckWholeTree(root).find("CheckTree"), std::string::npos) << "round " << round;
        } catch (const std::runtime_error&) {
        }
    }
    // Bad input must be turned away by the loader's own checks and not run into an assertion meant
    // for programming errors.
    EXPECT_EQ(assertions.Count(), 0) << assertions.Text();
}

TEST(CacheCache, WithoutAStoreNothingIsSavedOrLoaded)
{
    // The store is global, so one set by an earlier test has to go first.
    ClearGlobalCacheCache();
    EXPECT_TRUE(LoadGlobalCacheCache(40).empty());
    EXPECT_FALSE(LoadNodeFromGlobalCacheCache(40));
    // 0 is the answer for "not saved", and the caller gets it without an exception.
    EXPECT_EQ(SaveMCToGlobalCacheCache(MCCache{CacheNodePtr(new CacheNode(PN::SampleTime(10)))}), 0);
    EXPECT_EQ(SaveToGlobalCacheCache(CacheNodePtr(new CacheNode(PN::SampleTime(10)))), 0);
}

TEST(GrowingMappedFile, GrowsBeforeItMapsAndKeepsPointers)
{
    ScratchFolder folder;
    const std::string path = folder.File("grow");
    GrowingMappedFile file(path);
    EXPECT_EQ(file.AreaCount(), 0u);
    int64_t offset = -1;
    auto* first = static_cast<char*>(file.Allocate(20, &offset));
    EXPECT_EQ(offset, 0);
    // The file grows by 0x100000 bytes more than was asked for, which is why the next request
    // finds its place already mapped.
    EXPECT_GE(SizeOf(path), 0x100000 + 20);
    ASSERT_EQ(file.AreaCount(), 1u);
    // The text has 19 characters; its terminating zero is the twentieth byte.
    std::memcpy(first, "twenty bytes here..", 20);
    // Inside the existing area: no new mapping.
    void* inside = file.GetPtr(4096, 100);
    EXPECT_EQ(static_cast<char*>(inside), first + 4096);
    EXPECT_EQ(file.AreaCount(), 1u);
    EXPECT_EQ(file.OffsetForPtr(inside), 4096);
    // Across the end of every area: a new one at a granularity boundary, the
    // file covering it before it is mapped (touching it must not fault).
    auto* far = static_cast<char*>(file.GetPtr(3 * 0x100000 + 123, 5000));
    // The first area stays where it is and a second one is added. Moving it would break `first`,
    // which is read again below.
    EXPECT_EQ(file.AreaCount(), 2u);
    std::memset(far, 7, 5000);
    EXPECT_EQ(file.OffsetForPtr(far), 3 * 0x100000 + 123);
    EXPECT_EQ(std::memcmp(first, "twenty bytes here..", 20), 0);
    // GetPtr counts as handing out: the end moves to 3145728 + 123 + 5000 = 3150851, although
    // nothing was allocated between the two areas.
    EXPECT_EQ(file.UsedEnd(), 3 * 0x100000 + 123 + 5000);
    // Cuts off the reserve behind the last byte handed out.
    file.Truncate();
    EXPECT_EQ(SizeOf(path), file.UsedEnd());
    // Offsets from a file are looked up only inside what was handed out.
    EXPECT_EQ(file.GetUsedPtr(file.UsedEnd() - 10, 11), nullptr);
    EXPECT_EQ(file.GetUsedPtr(-1, 4), nullptr);
    EXPECT_NE(file.GetUsedPtr(0, 20), nullptr);
    // Unlike GetPtr, the three lookups above have not moved the end.
    EXPECT_EQ(file.UsedEnd(), 3 * 0x100000 + 123 + 5000);
}

// Two writers' batches and a plain append meet in one file: every place is
// final when it is taken, and every byte is there once its batch is written,
// also through a pointer taken before.
// On a disk that fills up, every Allocate either hands out bytes the disk
// has the blocks for, which the caller writes through the mapping, or fails
// with ENOSPC: a page without a block would end the process in SIGBUS when
// written.
TEST(GrowingMappedFile, AllocateOnAFullDiskFailsInsteadOfFaulting)
{
    struct Case {
        const char* name;
        int64_t length; // of each allocation
    } const cases[] = {
        {"small records", 52},
        {"blocks of samples", 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PNTest::FullFolder disk("size=1m");
        // Making a small file system may not be possible on this machine; the test is then skipped
        // with the reason instead of failing.
        if (disk.Path().empty()) {
            GTEST_SKIP() << "no small file system: " << disk.Why();
        }
        // Declared after `disk`, so the mapping is gone before the file system under it is taken
        // down.
        GrowingMappedFile file(disk.Path() + "/store");
        int64_t handedOut = 0;
        int code = 0;
        // The bound only stops a store that never reports a full disk: 100000 records of 52 bytes
        // are 5.2 million bytes, well beyond a disk of one megabyte.
        for (int i = 0; i < 100000 && code == 0; ++i) {
            try {
                void* bytes = file.Allocate(c.length);
                // Touching every byte is the real check, since a missing block shows only when its
                // page is written.
                std::memset(bytes, 0x5a, static_cast<size_t>(c.length));
                handedOut += c.length;
            } catch (const PN::SystemError& e) {
                code = e.Code();
            }
        }
        EXPECT_EQ(ENOSPC, code);
        // The reserve of 0x100000 bytes seen in the test above would fill this disk alone, so the
        // store must manage with less before it gives up. Allocations follow one another from
        // offset 0, which makes `handedOut - 1` the last byte written.
        EXPECT_GT(handedOut, 0);
        // What was handed out stays as written, and the store goes on answering.
        EXPECT_EQ(0x5a, *static_cast<const unsigned char*>(file.GetUsedPtr(handedOut - 1, 1)));
    }
}

TEST(GrowingMappedFile, BatchesKeepTheirPlacesAmongOtherWriters)
{
    ScratchFolder folder;
    const std::string path = folder.File("batches");
    GrowingMappedFile file(path);
    GrowingMappedFile::Batch one(file), two(file);
    std::vector<std::pair<int64_t, std::string>> expected;
    // Add returns the final offset at once, though the bytes may reach the file only with Write.
    // The list keeps the order in which places were taken, across both batches and the plain
    // append.
    auto add = [&](GrowingMappedFile::Batch& batch, const std::string& bytes) {
        expected.emplace_back(batch.Add(bytes.data(), static_cast<int64_t>(bytes.size())), bytes);
    };
    add(one, "first record");
    add(one, "and its neighbour");
    add(two, "the other writer's");
    // The other batch has taken the 18 bytes in between, so batch `one` now holds two separate
    // runs, and writing them must leave the gap alone.
    add(one, "after a gap");
    expected.emplace_back(file.Append("plain", 5), "plain");
    // A run longer than a batch keeps is written at once.
    add(two, std::string(0x180000, 'x'));
    // Taken while the first batch is still unwritten, to show later that the pointer sees the
    // bytes once they arrive.
    const char* early = static_cast<const char*>(file.GetPtr(expected.front().first, 12));
    one.Write();
    two.Write();
    // Places must join without holes or overlaps: the runs start at 0, 12, 29, 47, 58 and 63, and
    // the long one ends at 1572927.
    int64_t end = 0;
    for (const auto& [offset, bytes] : expected) {
        EXPECT_EQ(offset, end) << bytes.substr(0, 20);
        end = offset + static_cast<int64_t>(bytes.size());
    }
    EXPECT_EQ(file.UsedEnd(), end);
    EXPECT_EQ(std::string(early, 12), "first record");
    // Reads through an ordinary stream and not through the mapping, so the bytes are checked in
    // the file itself.
    const std::vector<char> onDisk = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    }();
    // The file may be longer than what is used, because it grows ahead of need.
    ASSERT_GE(static_cast<int64_t>(onDisk.size()), end);
    for (const auto& [offset, bytes] : expected)
        EXPECT_EQ(std::string(onDisk.data() + offset, bytes.size()), bytes) << bytes.substr(0, 20);
}

namespace {

// Gives each test a mapped store in a folder of its own. The store is global, so TearDown shuts it
// down, and the folder goes only afterwards with the fixture object. Trees held in a test's local
// variables are released before both.
class MappedStore : public ::testing::Test {
protected:
    void SetUp() override { InitMappedCacheCache(folder_.File("mapped")); }
    void TearDown() override { ShutdownMappedCacheCache(); }
    std::string Path(const std::string& name) const { return folder_.File("mapped/" + name); }
    ScratchFolder folder_;
};

} // namespace

TEST_F(MappedStore, MovedTreesReadTheSameAndLoadBack)
{
    ASSERT_TRUE(std::filesystem::is_directory(Path("")));
    CacheNodePtr a = TreeFromSamples(Noise(700000, 9), 50000);
    CacheNodePtr b = a->InsertVoid(a, 300000, 1000000);
    // In-memory copies to compare with: the moved trees change how they hold their data.
    CacheNodePtr aCopy = TreeFromSamples(Noise(700000, 9), 50000), bCopy = aCopy->InsertVoid(aCopy, 300000, 1000000);
    MappedCacheCache* store = TheMappedCacheCache();
    // Saving changes the given trees in place: their nodes become mapped, as the next checks show.
    const long long offset = store->SaveMC(MCCache{a, b});
    EXPECT_TRUE(a->IsMapped());
    EXPECT_EQ(a->CacheTree(0), 0);
    ExpectSameTree(a, aCopy);
    ExpectSameTree(b, bCopy);
    EXPECT_TRUE(std::filesystem::exists(Path("cache-2")));
    CacheNodePtr leaf = a;
    while (leaf->ChildCount() > 0)
        leaf = leaf->Child(0);
    // The level comes from the record in the file: 0 for a leaf, and the tree's own level for the
    // root.
    EXPECT_EQ(store->RecordLevel(leaf->CacheOffset()), 0);
    leaf.reset();
    EXPECT_EQ(store->RecordLevel(a->CacheOffset()), a->Level());

    MCCache loaded = store->Load(offset);
    ASSERT_EQ(loaded.ChannelCount(), 2);
    ExpectSameTree(loaded[0], aCopy);
    ExpectSameTree(loaded[1], bCopy);
    // Room for 500 pixels with two values each. Both trees have to give exactly equal values, not
    // merely close ones.
    std::vector<float> mappedPixels(2 * 500), memoryPixels(2 * 500);
    ASSERT_TRUE(loaded[1]->GetMinMax(mappedPixels.data(), 0.0005, 1000, 500));
    ASSERT_TRUE(bCopy->GetMinMax(memoryPixels.data(), 0.0005, 1000, 500));
    EXPECT_EQ(mappedPixels, memoryPixels);

    // A later run on the same folder finds the trees by their offset.
    a.reset();
    b.reset();
    loaded = MCCache();
    ShutdownMappedCacheCache();
    InitMappedCacheCache(folder_.File("mapped"));
    loaded = TheMappedCacheCache()->Load(offset);
    ASSERT_EQ(loaded.ChannelCount(), 2);
    ExpectSameTree(loaded[0], aCopy);
    ExpectSameTree(loaded[1], bCopy);
    loaded = MCCache();
}

TEST_F(MappedStore, EveryThousandAndFirstRequestMovesInTheBackground)
{
    MappedCacheCache* store = TheMappedCacheCache();
    CacheNodePtr first = TreeFromSamples(Noise(20000, 10)), second = TreeFromSamples(Noise(20000, 11));
    // The flush waits for the background work; without it the checks of IsMapped would race with
    // the move.
    auto request = [&](const CacheNodePtr& tree, int times) {
        for (int i = 0; i < times; ++i)
            store->BGCaching(MCCache{tree});
        store->FlushBackground();
    };
    request(first, 1000);
    EXPECT_FALSE(first->IsMapped());
    request(first, 1);
    EXPECT_TRUE(first->IsMapped());
    request(second, 1000);
    EXPECT_FALSE(second->IsMapped());
    // After 1000 requests the next one would have moved the tree. The save sets the count back, so
    // that request is only the first of a new series, and it takes 1000 more to reach the 1001st.
    store->SaveMC(MCCache{TreeFromSamples(Noise(100, 12))}); // starts the count again
    request(second, 1);
    EXPECT_FALSE(second->IsMapped());
    request(second, 1000);
    EXPECT_TRUE(second->IsMapped());
}

TEST_F(MappedStore, DamagedOffsetsAndRecordsLoadNothing)
{
    MappedCacheCache* store = TheMappedCacheCache();
    CacheNodePtr tree = TreeFromSamples(Noise(50000, 13));
    const long long offset = store->SaveMC(MCCache{tree});
    const long long root = tree->CacheOffset();
    const int64_t treeEnd = store->TreeFile().UsedEnd();
    AssertionRecorder assertions;
    // A negative offset, the first byte behind the records, one far outside, and one that points
    // into the middle of a record.
    for (long long bad : {-4LL, static_cast<long long>(treeEnd), treeEnd + 1000000000LL, offset + 1})
        EXPECT_TRUE(store->Load(bad).empty()) << bad;
    // Nothing read from a file grows a file.
    EXPECT_EQ(store->TreeFile().UsedEnd(), treeEnd);

    // The range lies inside what is in use, so GetPtr does not move the end here. In this record
    // the frame count is at byte 0, the place of the pairs at 8, the child count at 16 and the
    // child offsets from 20 on.
    auto* record = static_cast<unsigned char*>(store->TreeFile().GetPtr(root, 20));
    struct Case {
        const char* what;
        size_t at;
        int64_t value;
        int size;
    } cases[] = {
        {"pairs past the end of their file", 8, int64_t(1) << 40, 8},
        {"negative child count", 16, -1, 4},
        {"child count past the end", 16, 1000000, 4},
        {"child after its parent", 20, root + 8, 8},
        {"frames that do not add up", 0, 12345, 8},
    };
    for (const Case& c : cases) {
        unsigned char saved[8];
        // Eight bytes are saved and put back even when only four are patched, which covers both
        // sizes. Each case thus starts from an intact record.
        std::memcpy(saved, record + c.at, 8);
        std::memcpy(record + c.at, &c.value, static_cast<size_t>(c.size));
        EXPECT_TRUE(store->Load(offset).empty()) << c.what;
        // -1 marks a record that cannot be read, as 0 is already the level of a leaf.
        EXPECT_EQ(store->RecordLevel(root), -1) << c.what;
        std::memcpy(record + c.at, saved, 8);
    }
    // The same offset loads again after the repair, so the refusals came from the patches and left
    // nothing behind in the store.
    EXPECT_EQ(store->Load(offset).ChannelCount(), 1);
    tree.reset();
}

TEST_F(MappedStore, RebasingMovesOnlyAFolderUnderThePrefix)
{
    const std::string folder = TheMappedCacheCache()->Folder();
    const std::string parent = folder_.Path();
    struct Case {
        std::string oldPrefix, newPrefix, expected;
    } cases[] = {
        {parent + "/map", "/elsewhere", folder},           // not a whole folder name
        {"/nowhere", "/elsewhere", folder},                // another folder
        {parent, "/moved", "/moved/mapped"},               // the parent folder
        {"/moved/mapped", parent + "/mapped", folder},     // the folder itself, back again
    };
    // The cases run on one store and build on each other: the third moves the folder to
    // "/moved/mapped", which the fourth needs as its old prefix to bring the real folder back.
    // Their order has to stay.
    for (const Case& c : cases) {
        RebaseMappedCacheCacheFolder(c.oldPrefix, c.newPrefix);
        EXPECT_EQ(TheMappedCacheCache()->Folder(), c.expected) << c.oldPrefix << " -> " << c.newPrefix;
    }
}
