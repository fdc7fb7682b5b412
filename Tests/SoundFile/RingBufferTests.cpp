/*
 * Checks a ring buffer of interleaved float frames with one writing and one reading side, each of
 * which may either wait or return at once with what it could move. Numbered frames go in and are
 * compared on the way out, so a lost, doubled or shifted frame is noticed. Most tests drive both
 * sides from one thread with exact counts. The last ones use a second thread and rely on Close to
 * release a side that still waits.
 */
#include "SoundFile/RingBuffer.h"
#include "Support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <random>
#include <sched.h>
#include <thread>
#include <vector>

using namespace PN;

namespace {

// Frames 0, 1, 2 ... of a stereo ramp: (i, -i).
std::vector<float> Frames(PN::SampleTime first, PN::SampleTime count)
{
    // The second channel is the negated first, so swapped channels or a slip by one sample cannot
    // pass unseen.
    std::vector<float> out;
    for (PN::SampleTime i = first; i < first + count; ++i) {
        out.push_back(static_cast<float>(i));
        out.push_back(-static_cast<float>(i));
    }
    return out;
}

} // namespace

TEST(RingBuffer, NonBlockingSidesTakeWhatFitsAndWrap)
{
    // The last two arguments choose whether reading and writing block, in that order.
    RingBuffer ring(48000, 2, 100, false, false);
    EXPECT_EQ(ring.CapacityFrames(), 100);
    EXPECT_EQ(ring.ChannelCount(), 2);
    // Exactly the capacity, then nothing until something is read.
    EXPECT_EQ(ring.AcceptSamples(Frames(0, 70).data(), 70), 70);
    // Only 100 - 70 = 30 of the 50 frames fit; the writer gets that count and has to offer the
    // rest again.
    EXPECT_EQ(ring.AcceptSamples(Frames(70, 50).data(), 50), 30);
    EXPECT_EQ(ring.AcceptSamples(Frames(100, 1).data(), 1), 0);
    EXPECT_EQ(ring.AvailableFrames(), 100);

    std::vector<float> out(2 * 100);
    EXPECT_EQ(ring.GetSamples(out.data(), 60), 60);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 120), Frames(0, 60));
    // This write crosses the end of the storage.
    EXPECT_EQ(ring.AcceptSamples(Frames(100, 60).data(), 60), 60);
    EXPECT_EQ(ring.GetSamples(out.data(), 100), 100);
    // Frames 60 to 99 come from the earlier writes and 100 to 159 from the last one, without a gap
    // between them.
    EXPECT_EQ(out, Frames(60, 100));
    EXPECT_EQ(ring.GetSamples(out.data(), 10), 0);
}

// The audio thread's sides: no allocation and no lock, even when they wrap.
TEST(RingBuffer, NonBlockingSidesAllocateNothingAndTakeNoLock)
{
#ifndef PN_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer owns malloc and pthread_mutex_lock";
#else
    RingBuffer ring(48000, 2, 100, false, false);
    // Both buffers are made before counting starts, so their own allocations are not charged to
    // the ring.
    const std::vector<float> in = Frames(0, 70);
    std::vector<float> out(2 * 100);
    // Declared outside the block so that counting ends before the expectations run, which may
    // allocate themselves.
    long allocations, locks;
    {
        PNTest::CountAllocations count;
        // Ten rounds of 70 frames through 100 places pass the end of the storage several times.
        for (int i = 0; i < 10; ++i) {
            ring.AcceptSamples(in.data(), 70);
            ring.GetSamples(out.data(), 70);
        }
        allocations = count.Allocations();
        locks = count.Locks();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
#endif
}

TEST(RingBuffer, CapacityLimitAndFlushLoseNothingStored)
{
    RingBuffer ring(48000, 2, 100, false, false);
    EXPECT_EQ(ring.Flush(), 0);
    EXPECT_EQ(ring.AvailableFrames(), 0);

    ASSERT_EQ(ring.AcceptSamples(Frames(0, 50).data(), 50), 50);
    // A limit below the 50 frames stored discards none of them; it only refuses new ones until
    // fewer than 20 are left.
    ring.SetCapacityLimit(20);
    EXPECT_EQ(ring.CapacityLimit(), 20);
    EXPECT_EQ(ring.AcceptSamples(Frames(50, 5).data(), 5), 0);
    std::vector<float> out(2 * 40);
    ASSERT_EQ(ring.GetSamples(out.data(), 40), 40);
    EXPECT_EQ(out, Frames(0, 40));
    // 10 stored, room for 10 more under the limit.
    EXPECT_EQ(ring.AcceptSamples(Frames(50, 30).data(), 30), 10);

    // Flush returns how many frames it dropped: the 10 left over and the 10 just added.
    EXPECT_EQ(ring.Flush(), 20);
    ASSERT_EQ(ring.AcceptSamples(Frames(500, 3).data(), 3), 3);
    ASSERT_EQ(ring.GetSamples(out.data(), 40), 3);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 6), Frames(500, 3));

    ring.SetCapacityLimit(1000);
    EXPECT_EQ(ring.CapacityLimit(), 100) << "never above the storage";
}

TEST(RingBuffer, CloseReleasesBlockedSides)
{
    RingBuffer reader(48000, 1, 16, true, true);
    // Starts at -1 so that the 0 expected below can only come from the call's return.
    int got = -1;
    std::thread blockedReader([&] {
        float out[4];
        got = reader.GetSamples(out, 4);
    });
    // Close may run before or after the reader starts to wait, and the result is 0 either way.
    reader.Close();
    blockedReader.join();
    EXPECT_EQ(got, 0);
    float frame = 1;
    EXPECT_EQ(reader.GetSamples(&frame, 1), 0) << "closed: an empty ring no longer waits";

    RingBuffer writer(48000, 1, 16, true, true);
    std::vector<float> many(40, 1.0f);
    int written = -1;
    std::thread blockedWriter([&] { written = writer.AcceptSamples(many.data(), 40); });
    writer.Close();
    blockedWriter.join();
    EXPECT_EQ(written, 16) << "what fitted before the close";
}

TEST(RingBuffer, TwoThreadsMoveTenMillionFramesInOrder)
{
    // A float holds whole numbers exactly up to 2^24 = 16,777,216, so each frame number below ten
    // million has its own value.
    constexpr PN::SampleTime kTotal = 10'000'000;
    struct Case {
        bool blockingRead, blockingWrite;
    } cases[] = {{true, true}, {false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "blocking read " << c.blockingRead << ", blocking write " << c.blockingWrite);
        RingBuffer ring(48000, 2, 4096, c.blockingRead, c.blockingWrite);
        std::thread producer([&] {
            // Fixed seeds make a run repeatable, and a different one on each side keeps block
            // sizes from matching.
            std::mt19937 random(7);
            std::vector<float> block;
            for (PN::SampleTime next = 0; next < kTotal;) {
                const PN::SampleTime n = std::min<PN::SampleTime>(kTotal - next, 1 + random() % 3000);
                block = Frames(next, n);
                PN::SampleTime done = 0;
                // A write may take only part of the block, so it resumes 2 * done floats in, two
                // per frame.
                while (done < n) {
                    const int wrote = ring.AcceptSamples(block.data() + 2 * done, n - done);
                    done += wrote;
                    // Zero means either a closed ring, where going on would never end, or a full
                    // one that the reader has yet to empty.
                    if (wrote == 0) {
                        if (ring.IsClosed())
                            return;
                        sched_yield(); // a non-blocking writer tries again
                    }
                }
                next += n;
            }
        });
        std::mt19937 random(11);
        std::vector<float> out(2 * 3000);
        PN::SampleTime expected = 0;
        bool inOrder = true;
        // Reading stops at the first wrong frame, which keeps the number in the failure message
        // close to it.
        while (expected < kTotal && inOrder) {
            const int got = ring.GetSamples(out.data(), 1 + random() % 3000);
            if (got == 0)
                sched_yield();
            for (int f = 0; f < got; ++f)
                inOrder = inOrder && out[2 * f] == static_cast<float>(expected + f) &&
                          out[2 * f + 1] == -static_cast<float>(expected + f);
            expected += got;
        }
        // After such an early stop a blocked producer would wait for room forever and join would
        // hang, so the close comes first.
        ring.Close(); // lets a producer that is still writing give up
        producer.join();
        EXPECT_TRUE(inOrder) << "near frame " << expected;
        EXPECT_EQ(expected, kTotal);
        EXPECT_EQ(ring.AvailableFrames(), 0);
    }
}
