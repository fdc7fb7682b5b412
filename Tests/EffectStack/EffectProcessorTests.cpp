// The background processor with real threads: which nodes process and in
// what order, how reports reach the clients, what becomes of reports made
// stale by a change of the top, pausing, and finishing a node synchronously
// from the main thread and from workers.

#include "EffectStack/EffectProcessor.h"
#include "EffectStack/EffectStack.h"
#include "EffectStack/support/CachedTesting.h"
#include "EffectStack/support/GraphTesting.h"
#include "Utils/CacheFolder.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

constexpr PN::SampleTime kProcessorFrames = 500000;

class ProcessorTest : public ::testing::Test {
protected:
    void SetUp() override { PN::SetCacheFolder(scratch_.Path()); }
    void TearDown() override { PN::SetCacheFolder(PN::TempPath()); }

    static TestMainLoop& Loop() { return TestMainLoop::Instance(); }
    // Runs the main loop for a while, whatever arrives.
    static void Pump(int ms) { Loop().RunUntil([] { return false; }, std::chrono::milliseconds(ms)); }

    SoundEffectPtr Source() const { return source_; }

    PNTest::ScratchFolder scratch_;
    TestMainLoopScope loop_;
    SoundEffectPtr source_ = boost::make_shared<ToneNode>(2, 48000, kProcessorFrames, true);
};

// Records the nodes' starts and stops in order, as "name+" and "name-".
struct ActivityLog {
    void Watch(CachedSoundEffect& node, const std::string& name)
    {
        node.SetActivityCallback([this, name](bool on) { events.push_back(name + (on ? "+" : "-")); });
    }
    std::vector<std::string> events;
};

MCEnsemble OneRange(PN::SampleTime begin, PN::SampleTime end)
{
    return MCEnsemble(2, Ensemble::FromRanges({Range{begin, end}}));
}

} // namespace

TEST_F(ProcessorTest, TheActiveClientIsServedFirst)
{
    EffectProcessor processor;
    std::vector<bool> signals;
    processor.ConnectProcessingSignal([&](bool busy) { signals.push_back(busy); });
    auto workA = std::make_shared<Computation>(), workB = std::make_shared<Computation>();
    workA->SetGate(100);
    workB->SetGate(100);
    auto nodeA = boost::make_shared<HalvingEffect>(Source(), workA);
    auto nodeB = boost::make_shared<HalvingEffect>(Source(), workB);
    ActivityLog activity;
    activity.Watch(*nodeA, "A");
    activity.Watch(*nodeB, "B");
    {
        EffectStack a(&processor), b(&processor);
        a.AddEffect(nodeA);
        b.AddEffect(nodeB);
        EXPECT_EQ(processor.ProcessingSet(), (std::vector<SoundEffectPtr>{nodeA, nodeB}));

        b.SetHighPriority();
        EXPECT_EQ(processor.CurrentlyProcessing(), nodeB);
        EXPECT_EQ(processor.ProcessingSet(), (std::vector<SoundEffectPtr>{nodeB, nodeA}));
        a.SetHighPriority();
        EXPECT_EQ(processor.ProcessingSet(), (std::vector<SoundEffectPtr>{nodeA, nodeB}));
        // Reordering stops nothing.
        EXPECT_EQ(activity.events, (std::vector<std::string>{"A+", "B+"}));
        EXPECT_TRUE(a.IsProcessorBusy());

        workA->Open();
        workB->Open();
        ASSERT_TRUE(Loop().RunUntil([&] { return !processor.IsBusy(); }));
        EXPECT_TRUE(nodeA->TreeProcessed());
        EXPECT_TRUE(nodeB->TreeProcessed());
        EXPECT_EQ(processor.CurrentlyProcessing(), nullptr);
    }
    ASSERT_FALSE(signals.empty());
    EXPECT_FALSE(signals.back());
    // Each stopped once, in whichever order they finished.
    ASSERT_EQ(activity.events.size(), 4u);
    std::sort(activity.events.begin() + 2, activity.events.end());
    EXPECT_EQ(activity.events, (std::vector<std::string>{"A+", "B+", "A-", "B-"}));
}

TEST_F(ProcessorTest, ReportsReachTheClientsAboveTheNode)
{
    EffectProcessor processor;
    auto node = boost::make_shared<ReportingNode>(Source());
    EffectStack above(&processor), elsewhere(&processor);
    DeliveryLog log, otherLog;
    log.Attach(above);
    otherLog.Attach(elsewhere);
    above.AddEffect(node);
    elsewhere.AddEffect(boost::make_shared<SourceNode>(2, 48000, 100));
    ASSERT_EQ(node->Starts(), 1);

    node->SetNextRanges(OneRange(10, 20));
    node->Report();
    ASSERT_TRUE(Loop().RunUntil([&] { return log.count() == 1; }));
    EXPECT_EQ(log.ranges[0], OneRange(10, 20));
    EXPECT_EQ(log.nodes[0], node);

    // Completion comes without ranges and still reaches the client above.
    node->Finish();
    node->Report();
    ASSERT_TRUE(Loop().RunUntil([&] { return log.count() == 2 && !processor.IsBusy(); }));
    EXPECT_EQ(log.ranges[1], MCEnsemble(2));
    EXPECT_EQ(node->Stops(), 1);
    EXPECT_EQ(otherLog.count(), 0);
}

TEST_F(ProcessorTest, UndoWhileANodeProcessesDeliversNoStaleJob)
{
    EffectProcessor processor;
    auto node = boost::make_shared<ReportingNode>(Source());
    EffectStack stack(&processor);
    DeliveryLog log;
    log.Attach(stack);
    stack.AddEffect(node);

    // A report whose job is running on the updater thread when the top changes.
    node->SetNextRanges(OneRange(0, 1000));
    node->HoldUpdates();
    node->Report();
    ASSERT_TRUE(node->WaitUntilUpdateHeld());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        node->ReleaseUpdates();
    });
    stack.Undo(); // waits for the job, which then belongs to the old top
    release.join();
    EXPECT_EQ(node->Stops(), 1);

    // Its results, and the job recomputed from them, arrive and are dropped.
    // Nothing tells when the updater thread has handed them over: the run
    // gives them the time to, so that their drop is what is checked.
    Pump(300);
    processor.EffectsChanged();
    Loop().Settle();
    EXPECT_EQ(log.count(), 0);
    EXPECT_TRUE(stack.TakeUpdates().Empty());
    EXPECT_NE(stack.CurrentEffect(), node);

    // Redo: the node processes again, and its next report is delivered.
    stack.Redo();
    EXPECT_EQ(node->Starts(), 2);
    node->SetNextRanges(OneRange(5, 6));
    node->Report();
    ASSERT_TRUE(Loop().RunUntil([&] { return log.count() == 1; }));
    EXPECT_EQ(log.ranges[0], OneRange(5, 6));
}

TEST_F(ProcessorTest, TheDeepestUnfinishedNodeComesFirst)
{
    EffectProcessor processor;
    auto lower = boost::make_shared<HalvingEffect>(Source());
    auto upper = boost::make_shared<HalvingEffect>(lower);
    ActivityLog activity;
    activity.Watch(*lower, "lower");
    activity.Watch(*upper, "upper");
    EffectStack stack(&processor);
    DeliveryLog log;
    log.Attach(stack);
    stack.AddEffect(lower);
    stack.AddEffect(upper);
    EXPECT_EQ(FindNodeToProcess(upper), lower);
    ASSERT_TRUE(Loop().RunUntil([&] { return upper->TreeProcessed() && !processor.IsBusy(); }));
    EXPECT_EQ(activity.events, (std::vector<std::string>{"lower+", "lower-", "upper+", "upper-"}));

    // What the top showed changing covers the whole sound, from both nodes.
    MCEnsemble changed(2);
    for (const MCEnsemble& r : log.ranges)
        changed.Add(r);
    EXPECT_EQ(changed, OneRange(0, kProcessorFrames));
    const std::vector<float> samples = ReadAll(*stack.CurrentSoundData());
    EXPECT_FLOAT_EQ(samples[2 * 12345 + 1], ToneData::Tone(1, 12345) * 0.25f);
}

TEST_F(ProcessorTest, APausedStackDefersItsNewTop)
{
    EffectProcessor processor;
    EffectStack stack(&processor);
    auto node = boost::make_shared<HalvingEffect>(Source());
    stack.PauseProcessing();
    stack.AddEffect(node);
    stack.SetHighPriority();
    EXPECT_FALSE(processor.IsBusy());
    stack.ResumeProcessing();
    EXPECT_EQ(processor.CurrentlyProcessing(), node);
    ASSERT_TRUE(Loop().RunUntil([&] { return node->TreeProcessed() && !processor.IsBusy(); }));
}

TEST_F(ProcessorTest, TwoClientsOfOneNode)
{
    EffectProcessor processor;
    auto node = boost::make_shared<ReportingNode>(Source());
    {
        EffectStack a(&processor), b(&processor);
        a.PauseProcessing(); // so that both tops change in one pass
        a.AddEffect(node);
        b.AddEffect(node);
        // Neither first: the node is wanted twice and started twice.
        EXPECT_EQ(processor.ProcessingSet(), (std::vector<SoundEffectPtr>{node, node}));
        EXPECT_EQ(node->Starts(), 2);
        b.SetHighPriority();
        EXPECT_EQ(processor.ProcessingSet(), (std::vector<SoundEffectPtr>{node}));
        EXPECT_EQ(node->Stops(), 0);
    }
    EXPECT_EQ(node->Stops(), 1);
    EXPECT_FALSE(processor.IsBusy());
}

TEST_F(ProcessorTest, FinishingANodeWaitsForItsWholeTree)
{
    TestFinishLoopScope finishLoop;
    struct Case {
        const char* name;
        bool fromWorker;
        bool privateProcessor;
    } cases[] = {
        {"main thread, shared processor", false, false},
        {"main thread, private processor", false, true},
        {"worker, shared processor", true, false},
        {"worker, private processor", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lower = boost::make_shared<HalvingEffect>(Source());
        auto node = boost::make_shared<HalvingEffect>(lower);
        std::string error = "not cleared";
        if (c.fromWorker) {
            std::atomic<bool> done{false};
            std::thread worker([&] {
                FinishProcessingEffect(node, c.privateProcessor, &error);
                done = true;
            });
            // The main thread keeps serving its loop meanwhile: the fillers report there.
            ASSERT_TRUE(Loop().RunUntil([&] { return done.load(); }, std::chrono::minutes(2)));
            worker.join();
        } else {
            FinishProcessingEffect(node, c.privateProcessor, &error);
        }
        EXPECT_EQ(error, "");
        EXPECT_TRUE(node->TreeProcessed());
        const std::vector<float> samples = ReadAll(*node->MakeSoundData(false));
        EXPECT_FLOAT_EQ(samples[2 * 4321], ToneData::Tone(0, 4321) * 0.25f);
        EXPECT_EQ(node->SamplesProcessed(), node->SamplesToProcess());
    }
    EXPECT_FALSE(EffectProcessor::Global()->IsBusy());
}

TEST_F(ProcessorTest, FinishingReportsWhatWentWrong)
{
    LogCapture log;
    std::string error;
    {
        TestFinishLoopScope finishLoop;
        auto processed = boost::make_shared<SourceNode>(2, 48000, 10);
        FinishProcessingEffect(processed, false, &error);
        EXPECT_EQ(error, "");

        auto work = std::make_shared<Computation>();
        work->failAt = 450000;
        work->failureText = "The plug-in gave up.";
        auto failing = boost::make_shared<HalvingEffect>(Source(), work);
        FinishProcessingEffect(failing, false, &error);
        EXPECT_EQ(error, "The plug-in gave up.");
        EXPECT_TRUE(failing->TreeProcessed());
        EXPECT_TRUE(log.Has(PN::LogLevel::Error, "Finish processing failed"));
    }
    // Without an event loop to wait in, the main thread cannot wait.
    FinishProcessingEffect(boost::make_shared<HalvingEffect>(Source()), false, &error);
    EXPECT_NE(error.find("no event loop"), std::string::npos) << error;
}
