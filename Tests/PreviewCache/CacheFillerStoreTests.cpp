// Fills whose full subtrees leave the heap for the mapped store as they fill:
// the trees answer exactly as trees kept in memory, trees already handed out
// stay readable on other threads while the filler replaces their nodes, and
// the store's pages leave the process without losing a byte.

#include "PreviewCache/CacheFiller.h"
#include "PreviewCache/GrowingMappedFile.h"
#include "PreviewCache/MappedCacheCache.h"
#include "PreviewCache/support/FillerTesting.h"
#include "PreviewCache/support/TreeTesting.h"
#include "Support/FullFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

class FillIntoStore : public ::testing::Test {
protected:
    void SetUp() override { InitMappedCacheCache(folder_.File("mapped")); }
    void TearDown() override { ShutdownMappedCacheCache(); }
    ScratchFolder folder_;
};

// Nodes still on the heap, reached without entering mapped subtrees.
size_t HeapNodes(const CacheNodePtr& node)
{
    if (node->IsMapped())
        return 0;
    size_t count = 1;
    for (const CacheNodePtr& child : node->Children())
        count += HeapNodes(child);
    return count;
}

struct Query {
    double framesPerPixel;
    double start; // as a fraction of the tree's length
};

// Views a waveform shows: the whole sound, pair and frame resolution at
// several places, pixels straddling node edges.
const Query kQueries[] = {{0, 0}, {20, 0}, {20, 0.5}, {1, 0.3}, {100, 0.999}, {7.3, 0.25}, {4096, 0.1}, {81920, 0}};

// Every query of kQueries on both trees, pixel by pixel.
void ExpectSameAnswers(const CacheNodePtr& moved, const CacheNodePtr& heap, const std::string& where)
{
    const int pixels = 3000;
    const double frames = static_cast<double>(heap->FrameCount());
    for (const Query& q : kQueries) {
        const double framesPerPixel = q.framesPerPixel ? q.framesPerPixel : frames / pixels;
        const double start = std::floor(frames * q.start);
        std::vector<float> a(2 * pixels), b(2 * pixels);
        const bool okA = moved->GetMinMax(a.data(), 1 / framesPerPixel, start, pixels);
        const bool okB = heap->GetMinMax(b.data(), 1 / framesPerPixel, start, pixels);
        ASSERT_EQ(okA, okB) << where << ", " << framesPerPixel << " frames a pixel from " << start;
        for (int p = 0; p < 2 * pixels; ++p)
            ASSERT_EQ(a[static_cast<size_t>(p)], b[static_cast<size_t>(p)])
                << where << ", " << framesPerPixel << " frames a pixel from " << start << ", value " << p;
    }
}

// Two threads asking one question again and again until stopped, as drawing
// threads do. `ask` answers whether what it read was what it expected, or
// nothing when there is nothing to read yet.
class Readers {
public:
    explicit Readers(std::function<std::optional<bool>(std::mt19937&)> ask) : ask_(std::move(ask))
    {
        for (unsigned seed : {1u, 2u})
            threads_.emplace_back([this, seed] { Run(seed); });
    }
    ~Readers() { Stop(0); }
    // Waits (20 s at most) for `more` answers, then stops and joins the threads.
    void Stop(int more)
    {
        const int target = reads_.load() + more;
        for (int wait = 0; wait < 20000 && reads_.load() < target; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done_ = true;
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
    }
    int Reads() const { return reads_.load(); }
    int Mismatches() const { return mismatches_.load(); }

private:
    void Run(unsigned seed)
    {
        std::mt19937 random(seed);
        while (!done_.load()) {
            const std::optional<bool> same = ask_(random);
            if (!same) {
                std::this_thread::yield();
                continue;
            }
            if (!*same)
                ++mismatches_;
            ++reads_;
        }
    }

    std::function<std::optional<bool>(std::mt19937&)> ask_;
    std::atomic<bool> done_{false};
    std::atomic<int> reads_{0}, mismatches_{0};
    std::vector<std::thread> threads_; // last: the threads use everything above
};

// The same appends as a fill of `channel` read `chunk` frames at most at a
// time, with no store at hand: every node on the heap.
CacheNodePtr HeapTree(const std::vector<float>& channel, PN::SampleTime chunk)
{
    const size_t block = static_cast<size_t>(std::min<PN::SampleTime>(chunk, 409600));
    CacheNodePtr tree(new CacheNode(PN::SampleTime(0)));
    for (size_t at = 0; at < channel.size(); at += block) {
        const size_t n = std::min(channel.size() - at, block);
        tree = tree->Append(tree, channel.data() + at, static_cast<PN::SampleTime>(n));
    }
    return tree;
}

MCCache Fill(const std::vector<float>& samples, int channels, PN::SampleTime chunk)
{
    MainThreadPump pump;
    const PN::SampleTime frames = static_cast<PN::SampleTime>(samples.size()) / channels;
    auto source = std::make_shared<VectorSource>(samples, channels, 48000, chunk);
    CachedNodeStandIn node(channels, frames, source, nullptr);
    node.Start();
    EXPECT_TRUE(pump.RunUntil([&] { return node.Complete(); }));
    node.Stop();
    EXPECT_FALSE(node.Failed()) << node.ErrorText();
    return node.Trees();
}

} // namespace

TEST_F(FillIntoStore, MovedTreesAnswerAsTreesKeptInMemory)
{
    struct Case {
        const char* name;
        int channels;
        double seconds;
        PN::SampleTime chunk; // frames a read of the source gives at most
    };
    const Case cases[] = {
        {"shorter than a leaf", 1, 0.15, 1 << 30},
        {"a few leaves", 2, 1.0, 1 << 30},
        {"two blocks and a little", 2, 17.1, 1 << 30},
        {"short reads", 3, 9.0, 150001},
        {"over a minute", 2, 70.0, 1 << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples =
            SoxSignal(folder_, c.channels, c.seconds, {"sine", "200-7000", "pinknoise", "gain", "-3"});
        if (samples.empty()) {
            GTEST_SKIP() << "sox is not available";
        }
        const MCCache moved = Fill(samples, c.channels, c.chunk);
        ASSERT_EQ(moved.ChannelCount(), c.channels);
        for (int ch = 0; ch < c.channels; ++ch) {
            const std::string where = std::string(c.name) + ", channel " + std::to_string(ch);
            const std::vector<float> channel = Channel(samples, c.channels, ch);
            const CacheNodePtr heap = HeapTree(channel, c.chunk);
            ASSERT_EQ(moved[ch]->FrameCount(), heap->FrameCount()) << where;
            EXPECT_EQ(CheckWholeTree(moved[ch]), "") << where;
            ExpectSameAnswers(moved[ch], heap, where);
            // The leaves hold what sox made, not only what the heap tree says.
            for (const Leaf& leaf : Leaves(moved[ch]))
                for (PN::SampleTime i = 0; i < leaf.node->CacheSize() && leaf.node->FrameCount() > 0; ++i) {
                    const PN::SampleTime from = leaf.start + 20 * i;
                    const auto n = static_cast<size_t>(std::min<PN::SampleTime>(20, leaf.start + leaf.node->FrameCount() - from));
                    const auto expected = PairOf(channel.data() + from, n);
                    ASSERT_EQ(leaf.node->CacheSamples()[2 * i], expected.first) << where << ", frame " << from;
                    ASSERT_EQ(leaf.node->CacheSamples()[2 * i + 1], expected.second) << where << ", frame " << from;
                }
            // Only the right edge stays in memory: a partly filled node a level.
            const PN::SampleTime capacity = 10240;
            if (heap->FrameCount() >= capacity) {
                EXPECT_LE(HeapNodes(moved[ch]), static_cast<size_t>(heap->Level() + 1)) << where;
            } else {
                EXPECT_EQ(HeapNodes(moved[ch]), 1u) << where;
            }
        }
    }
}

// A store on a disk that fills up while the overview is moved into it: the
// move whose writes fail leaves its nodes on the heap, the fill goes on, and
// the trees answer as trees kept in memory.
TEST(FillIntoFullStore, KeepsWhatTheDiskCannotTakeInMemory)
{
    PNTest::FullFolder disk("size=1m");
    if (disk.Path().empty()) {
        GTEST_SKIP() << "no small file system for the store: " << disk.Why();
    }
    ScratchFolder folder;
    const std::vector<float> samples = SoxSignal(folder, 2, 70.0, {"sine", "200-7000", "pinknoise", "gain", "-3"});
    if (samples.empty()) {
        GTEST_SKIP() << "sox is not available";
    }
    InitMappedCacheCache(disk.Path() + "/mapped");
    const MCCache moved = Fill(samples, 2, 1 << 30);
    for (int ch = 0; ch < 2; ++ch) {
        const std::string where = "channel " + std::to_string(ch);
        const std::vector<float> channel = Channel(samples, 2, ch);
        const CacheNodePtr heap = HeapTree(channel, 1 << 30);
        ASSERT_EQ(moved[ch]->FrameCount(), heap->FrameCount()) << where;
        EXPECT_EQ(CheckWholeTree(moved[ch]), "") << where;
        ExpectSameAnswers(moved[ch], heap, where);
        EXPECT_GT(HeapNodes(moved[ch]), static_cast<size_t>(heap->Level() + 1)) << where << ": all of it was moved";
        EXPECT_GT(HeapNodes(heap), HeapNodes(moved[ch])) << where << ": none of it was moved";
    }
    ShutdownMappedCacheCache();
}

TEST_F(FillIntoStore, TreesHandedOutStayReadableWhileTheFillerMovesTheirNodes)
{
    const int channels = 2;
    const PN::SampleTime frames = 48000 * 40;
    const std::vector<float> samples = Noise(static_cast<size_t>(frames * channels), 17, 0.9f);
    // What every reader must see for the frames published so far.
    std::vector<CacheNodePtr> heap;
    for (int ch = 0; ch < channels; ++ch)
        heap.push_back(TreeFromSamples(Channel(samples, channels, ch)));

    // A known length publishes copies of the growing trees' right edge; an
    // unknown one (a recording) publishes the growing trees themselves.
    for (const PN::SampleTime known : {frames, PN::SampleTime(0)}) {
        SCOPED_TRACE(known ? "known length" : "unknown length");
        std::mutex mutex;
        MCCache latest;             // guarded by mutex
        PN::SampleTime latestEnd = 0;   // guarded by mutex
        MainThreadPump pump;
        auto source = std::make_shared<VectorSource>(samples, channels, 48000, 65536);
        CacheFiller filler(channels, known, source, nullptr);
        bool complete = false;
        filler.SetUpdateCallback([&] {
            PN::SampleTime begin = 0, end = 0;
            MCCache trees = filler.CurrentState(begin, end, complete);
            std::lock_guard<std::mutex> lock(mutex);
            latest = std::move(trees);
            latestEnd = end;
        });
        Readers readers([&](std::mt19937& random) -> std::optional<bool> {
            const int pixels = 512;
            MCCache trees;
            PN::SampleTime end = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                trees = latest;
                end = latestEnd;
            }
            if (trees.empty() || end < 20 * pixels)
                return std::nullopt;
            std::vector<float> got(2 * pixels), want(2 * pixels);
            bool same = true;
            for (int ch = 0; ch < channels; ++ch) {
                // The whole view walks the upper levels; a pair-resolution window inside
                // the published frames must read exactly as the heap tree.
                trees[ch]->GetMinMax(got.data(), pixels / static_cast<double>(frames), 0, pixels);
                const PN::SampleTime windows = end / 20 - pixels;
                const double start = 20.0 * static_cast<double>(random() % static_cast<unsigned>(windows + 1));
                trees[ch]->GetMinMax(got.data(), 1 / 20.0, start, pixels);
                heap[static_cast<size_t>(ch)]->GetMinMax(want.data(), 1 / 20.0, start, pixels);
                same = same && got == want;
            }
            return same;
        });
        filler.Start();
        const bool finished = pump.RunUntil([&] { return complete; });
        // A last look at the final trees before the readers stop.
        readers.Stop(2);
        filler.Stop();

        ASSERT_TRUE(finished);
        EXPECT_GT(readers.Reads(), 0);
        EXPECT_EQ(readers.Mismatches(), 0);
        for (int ch = 0; ch < channels; ++ch)
            ExpectSameAnswers(latest[ch], heap[static_cast<size_t>(ch)], "channel " + std::to_string(ch));
        EXPECT_LE(HeapNodes(latest[0]), 20u) << "the final tree still holds its filled levels on the heap";
    }
}

TEST_F(FillIntoStore, MovingLeavesTheGivenTreeWholeForItsReaders)
{
    // A tree other threads are drawing from while it is moved, again and again.
    const std::vector<float> samples = Noise(48000 * 30, 23, 0.8f);
    const CacheNodePtr tree = TreeFromSamples(samples, 65536);
    const CacheNodePtr oracle = TreeFromSamples(samples, 65536);
    Readers readers([&](std::mt19937& random) -> std::optional<bool> {
        const int pixels = 256;
        std::vector<float> got(2 * pixels), want(2 * pixels);
        const PN::SampleTime windows = tree->FrameCount() / 20 - pixels;
        const double start = 20.0 * static_cast<double>(random() % static_cast<unsigned>(windows));
        tree->GetMinMax(got.data(), 1 / 20.0, start, pixels);
        oracle->GetMinMax(want.data(), 1 / 20.0, start, pixels);
        return got == want;
    });
    for (int round = 0; round < 4; ++round) {
        const CacheNodePtr moved = tree->MoveFilledToStore(tree);
        ASSERT_NE(moved, tree);
        EXPECT_FALSE(tree->IsMapped());
        ExpectSameAnswers(moved, oracle, "round " + std::to_string(round));
    }
    readers.Stop(20);
    EXPECT_GT(readers.Reads(), 0);
    EXPECT_EQ(readers.Mismatches(), 0);
    ExpectSameAnswers(tree, oracle, "the tree that was moved");
}

TEST(RunOverviewStore, LivesInAFolderOfItsOwnThatGoesWithTheRun)
{
    ScratchFolder folder;
    const std::string first = InitRunMappedCacheCache(folder.File(""));
    ASSERT_TRUE(std::filesystem::is_directory(first));
    EXPECT_EQ(TheMappedCacheCache()->Folder(), first);
    // A second start replaces the first store and removes its folder.
    const std::string second = InitRunMappedCacheCache(folder.File(""));
    EXPECT_NE(first, second);
    EXPECT_FALSE(std::filesystem::exists(first));
    ASSERT_TRUE(std::filesystem::is_directory(second));
    const CacheNodePtr tree = TreeFromSamples(Noise(50000, 3));
    EXPECT_TRUE(tree->MoveFilledToStore(tree)->Child(0)->IsMapped());
    // The exit hook, run early: the store and its files go.
    CloseRunMappedCacheCache();
    EXPECT_EQ(TheMappedCacheCache(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(second));
}

namespace {
// The entries of `base`, sorted.
std::vector<std::string> Entries(const std::string& base)
{
    std::vector<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(base))
        folders.push_back(entry.path().string());
    std::sort(folders.begin(), folders.end());
    return folders;
}

// A run in a child process: it opens its store under `base`, writes the
// folder's name to `report` and stays until killed, or (`crash`) ends at once
// without its exit hooks.
pid_t StartRun(const std::string& base, int report, bool crash)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
    std::string folder;
    try {
        folder = InitRunMappedCacheCache(base) + "\n";
    } catch (...) {
        _exit(3);
    }
    if (write(report, folder.data(), folder.size()) != static_cast<ssize_t>(folder.size()))
        _exit(2);
    if (crash)
        _exit(0);
    for (;;)
        pause();
}

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadLine(int fd)
{
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}
} // namespace

TEST(RunOverviewStore, StartRemovesTheFoldersOfRunsThatEndedWithoutRemovingThem)
{
    CloseRunMappedCacheCache(); // the children start without this process's store
    ScratchFolder folder;
    const std::string base = folder.File("");
    const std::string unrelated = folder.File("Peltrane Overviews"), other = folder.File("other");
    // Folders of the user's that begin like a store's but have another shape.
    const std::string longer = folder.File("Peltrane Overviews.backup-2024"),
                      shorter = folder.File("Peltrane Overviews.Ab1"),
                      spaced = folder.File("Peltrane Overviews.Ab 1Cd");
    for (const std::string& made : {unrelated, other, longer, shorter, spaced})
        std::filesystem::create_directory(made);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // The live run first: the crashed run's own start would not sweep a live folder.
    const pid_t live = StartRun(base, report[1], false);
    ASSERT_GT(live, 0);
    struct Reaper {
        pid_t child;
        ~Reaper()
        {
            if (child <= 0)
                return;
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    } reaper{live};
    const std::string liveFolder = ReadLine(report[0]);
    const pid_t crashed = StartRun(base, report[1], true);
    ASSERT_GT(crashed, 0);
    const std::string crashedFolder = ReadLine(report[0]);
    ASSERT_EQ(waitpid(crashed, nullptr, 0), crashed);
    ASSERT_TRUE(std::filesystem::is_directory(crashedFolder)) << "the crashed run left its folder";
    ASSERT_TRUE(std::filesystem::is_directory(liveFolder));

    const std::string mine = InitRunMappedCacheCache(base);
    EXPECT_EQ(Entries(base), Sorted({unrelated, liveFolder, mine, other, longer, shorter, spaced}))
        << "only the crashed run's folder goes";

    kill(live, SIGKILL);
    ASSERT_EQ(waitpid(live, nullptr, 0), live);
    reaper.child = 0; // reaped
    const std::string next = InitRunMappedCacheCache(base);
    EXPECT_EQ(Entries(base), Sorted({unrelated, next, other, longer, shorter, spaced}))
        << "the killed run's folder and the replaced store's go";
    CloseRunMappedCacheCache();
    close(report[0]);
    close(report[1]);
}

namespace {
// Kilobytes of `path` mapped into this process and resident.
long ResidentKB(const std::string& path)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inFile = false;
    long kb = 0;
    while (std::getline(smaps, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
            line.find(':') > line.find(' '))
            inFile = line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
        else if (inFile && line.rfind("Rss:", 0) == 0)
            kb += std::stol(line.substr(4));
    }
    return kb;
}
} // namespace

TEST(GrowingMappedFile, ReleasedPagesLeaveTheProcessAndKeepTheirBytes)
{
    ScratchFolder folder;
    const std::string path = folder.File("pages");
    GrowingMappedFile file(path);
    // Bytes written through the mapping and bytes appended through the descriptor.
    const std::vector<float> mapped = Noise(300000, 4), appended = Noise(200000, 5);
    std::memcpy(file.Allocate(static_cast<int64_t>(mapped.size() * 4)), mapped.data(), mapped.size() * 4);
    const int64_t at = file.Append(appended.data(), static_cast<int64_t>(appended.size() * 4));
    ASSERT_EQ(at, static_cast<int64_t>(mapped.size() * 4));
    ASSERT_GT(ResidentKB(path), 1000);
    file.ReleaseResidentPages();
    EXPECT_LT(ResidentKB(path), 64);
    const auto* again = static_cast<const float*>(file.GetPtr(0, at + static_cast<int64_t>(appended.size() * 4)));
    EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), again));
    EXPECT_TRUE(std::equal(appended.begin(), appended.end(), again + mapped.size()));
    // What another reader of the file sees: every byte, whichever way it came.
    const std::vector<char> bytes = ReadBytes(path);
    ASSERT_GE(bytes.size(), static_cast<size_t>(at) + appended.size() * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), mapped.data(), mapped.size() * 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + at, appended.data(), appended.size() * 4), 0);
}
