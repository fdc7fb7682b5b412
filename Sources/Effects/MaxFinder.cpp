/*
 * Measures a sound in chunks of at most 4096 frames, each lying within one section, and adds them
 * to that section's entries. Position, sums, meters and detectors are members, so a later Start
 * goes on where a stop left off. The scan thread uses them without the mutex, which guards only
 * the stop flag and the thread pointer; Start therefore joins the old thread before it launches
 * another. A completed scan posts a copy of the results.
 */
#include "Effects/MaxFinder.h"

#include "Effects/SoundAmplifier.h"
#include "Utils/BigStackThread.h"
#include "Utils/Threads.h"

#include <algorithm>

namespace PN {

MaxFinder::MaxFinder(SoundDataPtr data, const std::vector<SampleTime>& sections, int kind, bool truePeakWanted,
                     boost::function<void(const MaxFinderResult&)> callback)
    : data_(std::move(data)), sections_(sections), kind_(kind), truePeakWanted_(truePeakWanted),
      callback_(std::move(callback))
{
    // Delimiters cut the sound into one section more than their number: 3 delimiters and 2
    // channels make 8 entries, and section 2, channel 1 is entry 5. Meters are per section, since
    // one meter takes all channels.
    const size_t entries = size_t(data_->ChannelCount()) * (sections_.size() + 1);
    result_.resize(entries);
    if (kind_ == 2)
        for (size_t s = 0; s <= sections_.size(); ++s)
            meters_.push_back(
                std::make_unique<LoudnessMeter>(data_->ChannelCount(), data_->FrameRate(), 0, true, false, false));
    if (truePeakWanted_)
        detectors_.resize(entries);
}

MaxFinder::~MaxFinder() { Stop(); }

void MaxFinder::Start()
{
    // Stop cancels this proxy, so it has to be rearmed before a new scan can post its result.
    delayedCall_.Rearm();
    std::unique_ptr<BigStackThread> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished.swap(thread_);
    }
    // Joined outside the lock: the body takes it between chunks.
    if (finished && finished->Joinable())
        finished->Join();
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared only after the old thread was joined, so that an interrupted scan cannot miss its
    // stop request. If the scan had already finished, the new thread finds nothing left to read
    // and posts the result again.
    stopRequested_ = false;
    thread_ = std::make_unique<BigStackThread>([this] { FindMax(); });
}

void MaxFinder::Stop()
{
    delayedCall_.Cancel();
    std::unique_ptr<BigStackThread> thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
        thread.swap(thread_);
    }
    if (thread && thread->Joinable())
        thread->Join();
}

// Turns the sums into averages in place, so it must run once per section: for 1, -1, 1, 1 the sums
// 2 and 4 become 0.5 and 1, and a second run would divide them again. The detectors are flushed
// before their value is read.
void MaxFinder::CompleteSection(int section, SampleTime length)
{
    const int channels = data_->ChannelCount();
    for (int c = 0; c < channels; ++c) {
        const size_t e = size_t(section) * size_t(channels) + size_t(c);
        ChannelInfo& info = result_[e];
        if (length > 0) {
            info.mean /= double(length);
            info.meanSquare /= double(length);
        }
        if (!detectors_.empty()) {
            detectors_[e].Flush();
            info.truePeak = detectors_[e].Value();
        }
        if (kind_ == 2)
            info.loudness = meters_[size_t(section)]->IntegratedLoudness(c);
    }
}

void MaxFinder::FindMax()
{
    ConfigureNewThread("MaxFinder::FindMax()", NewThreadQOS::Utility);
    if (Scan())
        delayedCall_.Call([callback = callback_, result = result_] { callback(result); });
}

MaxFinderResult MaxFinder::ScanHere()
{
    Scan();
    return result_;
}

bool MaxFinder::Scan()
{
    const int channels = data_->ChannelCount();
    constexpr SampleTime ChunkFrames = 4096;
    std::vector<float> buffer(size_t(ChunkFrames) * size_t(std::max(channels, 1)));
    const SampleTime total = data_->MaxFrameCount();
    while (position_ < total) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopRequested_)
                return false;
        }
        int s = 0;
        SampleTime begin = 0, end = 0;
        FindSection(sections_, position_, total, s, begin, end);
        // Stops at the section's end, so that a chunk never has to be split between entries: at
        // position 4096 in a section ending at 5000, 904 frames are read.
        const SampleTime want = std::min(end - position_, ChunkFrames);
        const int read = want > 0 ? data_->GetSamples(buffer.data(), position_, want) : 0;
        if (read <= 0) {
            // Nothing more can be read of this section: the rest counts as
            // silence rather than being asked for again and again.
            CompleteSection(s, end - begin);
            // Moves on by at least one frame, so the loop ends even when the section found is
            // empty.
            position_ = std::max(end, position_ + 1);
            continue;
        }
        if (kind_ == 2)
            meters_[size_t(s)]->Process(buffer.data(), read);
        // The first sample sets both extremes; starting from the initial 0, a section holding 0.3
        // and 0.5 would report a minimum of 0. A scan resumed inside a section is past its start
        // and keeps the extremes found so far.
        const bool sectionStart = position_ == begin;
        for (int c = 0; c < channels; ++c) {
            const size_t e = size_t(s) * size_t(channels) + size_t(c);
            ChannelInfo& info = result_[e];
            TruePeakDetector* detector = detectors_.empty() ? nullptr : &detectors_[e];
            const float* p = buffer.data() + c;
            for (int f = 0; f < read; ++f, p += channels) {
                const float x = *p;
                if (f == 0 && sectionStart) {
                    info.min = info.max = x;
                } else {
                    info.min = std::min(info.min, x);
                    info.max = std::max(info.max, x);
                }
                info.mean += x;
                info.meanSquare += x * x;
                if (detector)
                    detector->Add(x);
            }
        }
        // The data may end before the section does (its delimiters come from
        // markers): the section is complete at whichever comes first.
        if (position_ + read >= std::min(end, total))
            CompleteSection(s, std::min(end, total) - begin);
        // Advanced only after the whole chunk is counted, and a stop is noticed only at the top of
        // the loop, so a resumed scan neither skips nor repeats frames.
        position_ += read;
    }
    return true;
}

} // namespace PN
