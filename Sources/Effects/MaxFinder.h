#pragma once
// The normalisation scan: one pass over a sound on a thread of its own,
// measuring each channel of each marker-delimited section (extremes, mean,
// mean square, gated loudness, true peak), with the result posted to the main
// thread. A stopped scan keeps its position and partial sums and resumes.

#include "SoundFile/LoudnessMeter.h"
#include "SoundFile/SoundData.h"
#include "Utils/DelayedCall.h"

#include <boost/function.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace PN {

class BigStackThread;

// One channel in one section. During the scan mean and meanSquare hold sums.
struct ChannelInfo {
    float min = 0;
    float max = 0;
    float truePeak = 0; // linear
    double mean = 0;
    double meanSquare = 0;
    double loudness = 0; // the gated mean square, offset included
};

// Entry section × channels + channel.
using MaxFinderResult = std::vector<ChannelInfo>;

class MaxFinder {
public:
    // kind: 0 sample peak, 1 RMS, 2 integrated loudness, 3 true peak.
    MaxFinder(SoundDataPtr data, const std::vector<SampleTime>& sections, int kind, bool truePeakWanted,
              boost::function<void(const MaxFinderResult&)> callback);
    // Stops and joins the scan.
    ~MaxFinder();
    MaxFinder(const MaxFinder&) = delete;
    MaxFinder& operator=(const MaxFinder&) = delete;

    // Starts (or resumes) the scan on a new thread.
    void Start();
    // Joins the scan; a result posted but not yet run lapses.
    void Stop();
    // The whole scan on the calling thread, for a finder never started; the
    // callback is not called. Throws what reading the data throws.
    MaxFinderResult ScanHere();

private:
    void FindMax();
    // The scan from where it stands; false when a stop interrupted it.
    bool Scan();
    void CompleteSection(int section, SampleTime length);

    SampleTime position_ = 0;
    SoundDataPtr data_;
    std::vector<SampleTime> sections_;
    int kind_;
    bool truePeakWanted_;
    MaxFinderResult result_;
    bool stopRequested_ = false; // guarded by mutex_
    std::vector<std::unique_ptr<LoudnessMeter>> meters_;
    std::vector<TruePeakDetector> detectors_;
    std::mutex mutex_;
    std::unique_ptr<BigStackThread> thread_; // guarded by mutex_
    DelayedCallerProxy delayedCall_;
    boost::function<void(const MaxFinderResult&)> callback_;
};

} // namespace PN
