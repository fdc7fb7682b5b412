#pragma once
// Scrubbing: while the user drags over the time ruler, the player's audio comes
// from the scrubber instead of the direct read. Three process-wide modes:
//   tape     - the play head follows the pointer through a ~5 Hz low-pass, like
//              tape pulled over a head;
//   velocity - the pointer's distance from the press sets speed and direction
//              (200 pixels: normal speed forwards);
//   repeat   - a 35 ms grain at the pointer plays over and over.
//
//   scrubber.Update(true, pointerTime, 0);        // press (main thread)
//   scrubber.Update(true, pointerTime, dx);       // each move
//   scrubber.Render(scrambler, out, readPos, n);  // audio thread, every slice
//   scrubber.Update(false, 0, 0);                 // release
//
// Threads: Update and IsScrubbing on the main thread; Render and PlayingPosition
// on the audio thread. The main thread never touches the render's state: a
// scrub's starting state (primed filter and play head) is built by Update and
// handed over whole under a small mutex, which Render takes once per slice only
// when a new start is waiting.

#include "SoundFile/Scrambling.h"
#include "Utils/Range.h"
#include "Utils/RTEntry.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace PN {

class GuileSymbol;
class SoundData;

enum ScrubbingMode : int {
    ScrubbingTape = 0,
    ScrubbingVelocity = 1,
    ScrubbingRepeat = 2,
};

// "tape", "velocity" or "repeat"; any other name leaves the mode as it is.
void SetScrubbingMode(const GuileSymbol& mode);
ScrubbingMode CurrentScrubbingMode();

// 4th-order Bessel low-pass (bilinear, prewarped), corner at 0.0125 of the step
// rate, unity gain at DC. Stepped ~400 times a second its corner is near 5 Hz.
class ScrubFilter {
public:
    // One step; returns the new output.
    double Step(double input);
    double Output() const { return y_[4]; }
    void Reset();

private:
    // Oldest first.
    std::array<double, 5> x_{};
    std::array<double, 5> y_{};
};

// A windowed sinc (Nuttall window over 2 × halfWidth frames), tabulated with
// `oversampling` entries per frame; entry halfWidth × oversampling is the centre.
class FilteringWindow {
public:
    FilteringWindow(int halfWidth, int oversampling);

    // The window `d` frames from its start, linearly interpolated.
    double operator()(double d) const;
    // The render's form: by table index and fraction, 0 outside the table.
    PN_RT_ENTRY double At(int index, double fraction) const
    {
        if (index < 0 || index + 1 >= static_cast<int>(win_.size()))
            return 0;
        return (1 - fraction) * win_[static_cast<size_t>(index)] + fraction * win_[static_cast<size_t>(index) + 1];
    }

    int HalfWidth() const { return halfWidth_; }
    int Oversampling() const { return oversampling_; }
    const std::vector<double>& Table() const { return win_; }

private:
    int halfWidth_;
    int oversampling_;
    std::vector<double> win_;
};

// The scrubber's interpolation window: half width 15, 16 entries per frame.
const FilteringWindow& ScrubWindow();

class Scrubber {
public:
    static constexpr int kWindowFrames = 512;
    static constexpr double kRepeatSeconds = 0.035;
    // Filter updates per second of output.
    static constexpr double kUpdateRate = 400.0;
    static constexpr int kPrimingSteps = 202;

    Scrubber();
    Scrubber(const Scrubber&) = delete;
    Scrubber& operator=(const Scrubber&) = delete;

    // Main thread. `target` is the source position under the pointer, `velocity`
    // the pointer's x minus its x at the press, in pixels. A call while no scrub
    // is active primes a new start at the target.
    void Update(bool active, SampleTime target, int velocity);
    bool IsScrubbing() const { return active_.load(std::memory_order_acquire); }

    // Kept equal to the player's loops flag; any thread.
    void SetLoops(bool loops) { loops_.store(loops, std::memory_order_relaxed); }
    bool Loops() const { return loops_.load(std::memory_order_relaxed); }

    // The player's union timeline. Set only while the audio thread does not
    // render (before the player's source is registered) or by the audio thread
    // itself between slices.
    void SetScrambling(const Scrambling& scrambling) { scrambling_ = scrambling; }
    const Scrambling& GetScrambling() const { return scrambling_; }

    // Audio thread: one slice of `frames` into `out` (frames × the scrambler's
    // channel count). Without an active scrub this is the player's direct read
    // from `readPosition` (a scrambled position, advanced in place).
    PN_RT_ENTRY int Render(SoundData& scrambler, float* out, SampleTime& readPosition, SampleTime frames);

    // Audio thread, after Render: the play head on the scrambled timeline, and
    // the source position to report.
    double Position() const { return render_.position; }
    SampleTime PlayingPosition() const;
    // Whether the last Render played a scrub (it samples the flag once a slice).
    bool RenderedActive() const { return lastActive_; }

    // For tests: the filtered positions, in source frames (audio thread's view).
    double PreviousFiltered() const { return render_.previousFiltered; }
    double CurrentFiltered() const { return render_.currentFiltered; }

    // The gain of frame `i` of a repeat grain of `length` frames (10-frame fades).
    static double RepeatGain(int i, int length);
    // Frames per filter update at a frame rate; at least 1.
    static int FramesPerUpdate(double frameRate);
    // Frames of a repeat grain at a frame rate; at least 1.
    static int RepeatLength(double frameRate);

private:
    // Everything the render changes while a scrub runs; a new scrub starts from
    // a copy that Update prepared.
    struct RenderState {
        bool started = false;
        SampleTime repeatAnchor = 0;
        double position = 0;
        int repeatCounter = 0;
        double previousFiltered = 0;
        double currentFiltered = 0;
        int updateCounter = 0;
        ScrubFilter filter;
    };

    PN_RT_ENTRY int DirectRead(SoundData& scrambler, float* out, SampleTime& readPosition, SampleTime frames);
    PN_RT_ENTRY void FillWindow(SoundData& scrambler, SampleTime start);
    PN_RT_ENTRY double ToScrambled(double sourcePosition) const;

    std::atomic<bool> loops_{false};
    std::atomic<bool> active_{false};
    std::atomic<SampleTime> target_{0};
    std::atomic<int> velocity_{0};

    std::mutex startMutex_;
    RenderState start_;                  // guarded by startMutex_
    std::atomic<bool> startPending_{false}; // set under startMutex_ before active_ turns true

    // Audio thread only (and PlayingPosition after Render).
    RenderState render_;
    SampleTime lastTarget_ = 0;
    bool lastActive_ = false;
    int framesPerUpdate_ = 1;
    int channelCount_ = 0;
    SampleTime windowStart_ = 0;
    std::vector<float> window_;

    Scrambling scrambling_;
};

} // namespace PN
