#include "SoundFile/BlockReadAhead.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <stdexcept>
#include <tuple>
#include <vector>

using namespace PN;

namespace {

// Frame f of channel c holds f * 8 + c. Every `shortEvery`-th read returns
// one frame less than asked (a decoder's short read before the end); the
// read that reaches `failAt` throws. Each read is logged.
class LoggedData : public SoundData {
public:
    LoggedData(int channels, SampleTime frames, int shortEvery, SampleTime failAt)
        : SoundData(48000, channels, frames), shortEvery_(shortEvery), failAt_(failAt)
    {
    }
    std::vector<std::tuple<SampleTime, SampleTime, int>> reads; // first, asked, given

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override
    {
        if (failAt_ >= 0 && first + count > failAt_)
            throw std::runtime_error("the sound could not be computed");
        SampleTime n = count;
        if (shortEvery_ > 0 && ++calls_ % shortEvery_ == 0 && n > 1)
            --n;
        for (SampleTime f = 0; f < n; ++f)
            for (int c = 0; c < ChannelCount(); ++c)
                interleaved[f * ChannelCount() + c] = float((first + f) * 8 + c);
        reads.emplace_back(first, count, int(n));
        return int(n);
    }

private:
    const int shortEvery_;
    const SampleTime failAt_;
    int calls_ = 0;
};

// Runs the calling thread on `processors` processors while it lives.
class Processors {
public:
    explicit Processors(int processors)
    {
        sched_getaffinity(0, sizeof old_, &old_);
        cpu_set_t wanted;
        CPU_ZERO(&wanted);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < processors; ++cpu)
            if (CPU_ISSET(cpu, &old_)) {
                CPU_SET(cpu, &wanted);
                ++kept;
            }
        sched_setaffinity(0, sizeof wanted, &wanted);
    }
    ~Processors() { sched_setaffinity(0, sizeof old_, &old_); }
    static int Available()
    {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }

private:
    cpu_set_t old_;
};

} // namespace

TEST(BlockReadAhead, GivesTheBlocksOfThePlainLoopReadByTheSameCalls)
{
    struct Case {
        const char* name;
        int channels;
        SampleTime frames;
        int blockFrames;
        int shortEvery;
        SampleTime failAt; // -1: no failure
    };
    const Case cases[] = {
        {"empty", 2, 0, 4096, 0, -1},
        {"less than a block", 1, 100, 4096, 0, -1},
        {"a batch to the frame", 2, 16 * 64, 64, 0, -1},
        {"batches and a rest", 3, 16 * 64 * 5 + 17, 64, 0, -1},
        {"short reads on the way", 2, 20000, 100, 7, -1},
        {"a failure after some batches", 2, 16 * 64 * 4, 64, 0, 16 * 64 * 2 + 5},
        {"a failure at once", 1, 1000, 64, 0, 0},
    };
    for (const int processors : {1, 2}) {
        if (processors > Processors::Available())
            continue;
        Processors pinned(processors);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", processors " + std::to_string(processors));
            // The plain loop: what the caller got before it read ahead.
            LoggedData plain(c.channels, c.frames, c.shortEvery, c.failAt);
            std::vector<float> expected, block(size_t(c.blockFrames) * c.channels);
            bool plainFailed = false;
            try {
                for (SampleTime done = 0;;) {
                    const int got = plain.GetSamples(block.data(), done, c.blockFrames);
                    if (got <= 0)
                        break;
                    expected.insert(expected.end(), block.begin(), block.begin() + got * c.channels);
                    done += got;
                }
            } catch (const std::runtime_error&) {
                plainFailed = true;
            }

            auto data = std::make_shared<LoggedData>(c.channels, c.frames, c.shortEvery, c.failAt);
            std::vector<float> given;
            std::string failure;
            {
                BlockReadAhead ahead(data, c.blockFrames);
                try {
                    for (const float* samples; const int got = ahead.Next(samples);)
                        given.insert(given.end(), samples, samples + got * c.channels);
                    const float* samples;
                    EXPECT_EQ(ahead.Next(samples), 0) << "past the end";
                } catch (const std::runtime_error& e) {
                    failure = e.what();
                }
            }
            EXPECT_EQ(plainFailed, !failure.empty());
            if (plainFailed) {
                EXPECT_EQ(failure, "the sound could not be computed");
                // What came before the failure is what the plain loop got, as far as it goes.
                ASSERT_LE(given.size(), expected.size());
                EXPECT_TRUE(std::equal(given.begin(), given.end(), expected.begin()));
            } else {
                EXPECT_EQ(given, expected);
                EXPECT_EQ(data->reads, plain.reads);
            }
        }
    }
}

TEST(BlockReadAhead, StopsReadingWhenTheCallerLeavesEarly)
{
    // A long sound of which one block is taken: the reader stops within the
    // batches it may read ahead instead of reading to the end.
    auto data = std::make_shared<LoggedData>(2, SampleTime(64) * 16 * 1000, 0, -1);
    {
        BlockReadAhead ahead(data, 64);
        const float* samples;
        ASSERT_EQ(ahead.Next(samples), 64);
        EXPECT_EQ(samples[1], 1.0f);
    }
    EXPECT_LE(data->reads.size(), size_t(16 * 4));
}
