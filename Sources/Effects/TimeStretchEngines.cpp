#include "Effects/TimeStretchEngines.h"

#include "Utils/Logging.h"

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace PN {

namespace {

// Debian's SoundTouch is built with fast-math, whose start-up code switches the
// thread that loads it (the main thread, before main) to flush denormals to
// zero and to read them as zero; every thread started later inherits that. The
// whole program would then read 4.9e-324 as 0 (the scripts' reader and JSON
// included) and round tiny values unlike every other tool. Shared libraries
// start before the program's own constructors, so this one switches it back.
[[gnu::constructor]] void UndoSoundTouchFloatingPointMode()
{
#if defined(__SSE__)
    constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
    _mm_setcsr(_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero));
#endif
}

using RubberBand::RubberBandStretcher;

constexpr SampleTime kChunk = 512;
// SoundTouch's windows when its stretching stage slows down (see SetSoundTouchWindows).
constexpr int kSlowedSequenceMs = 30, kSlowedSeekWindowMs = 10;
// Pulls without output after which a library counts as stuck.
constexpr int kMaxIdlePulls = 64;

// Where the sound steps up within `range` frames of `near`: the frame that
// best splits `width` frames of quieter envelope from `width` frames of
// louder (a matched filter for an edge).
SampleTime EdgeNear(const std::vector<float>& x, double rate, SampleTime near, SampleTime range, SampleTime width)
{
    const SampleTime count = SampleTime(x.size());
    const SampleTime from = std::max(near - range, width), to = std::min(near + range, count - width);
    if (from > to)
        return near;
    // The RMS envelope over 5 ms windows centred on each frame, summed up,
    // over the stretch the search looks at.
    const SampleTime half = std::max<SampleTime>(SampleTime(rate * 0.0025), 1);
    const SampleTime lo = std::max<SampleTime>(from - width - half, 0), hi = std::min(to + width + half, count);
    std::vector<double> squares(size_t(hi - lo) + 1, 0.0), sums(size_t(hi - lo) + 1, 0.0);
    for (SampleTime i = lo; i < hi; ++i)
        squares[size_t(i - lo) + 1] = squares[size_t(i - lo)] + double(x[size_t(i)]) * x[size_t(i)];
    for (SampleTime i = lo; i < hi; ++i) {
        const SampleTime a = std::max(i - half, lo), b = std::min(i + half, hi);
        const double power = (squares[size_t(b - lo)] - squares[size_t(a - lo)]) / double(b - a);
        sums[size_t(i - lo) + 1] = sums[size_t(i - lo)] + std::sqrt(std::max(power, 0.0));
    }
    SampleTime best = near;
    double bestScore = -1.0;
    for (SampleTime at = from; at <= to; ++at) {
        const double after = sums[size_t(at + width - lo)] - sums[size_t(at - lo)];
        const double before = sums[size_t(at - lo)] - sums[size_t(at - width - lo)];
        if (after - before > bestScore) {
            bestScore = after - before;
            best = at;
        }
    }
    return best;
}

// The library's stretching stage runs at tempo / pitch (the pitch is made by
// resampling around it). Slowed down, it repeats windows of its input, and
// each onset first shows in a window that starts before it: with the windows
// it picks by itself (125 ms below half speed, in the stage's own time) that
// is a full-level fragment up to 60 ms ahead of the onset at half speed an
// octave up. Windows of speech length bring it as close to the onset as the
// Rubber Band engine's first sound.
void SetSoundTouchWindows(soundtouch::SoundTouch& touch, double tempo, double pitch)
{
    const bool slowed = tempo / pitch < 1.0;
    touch.setSetting(SETTING_SEQUENCE_MS, slowed ? kSlowedSequenceMs : 0);
    touch.setSetting(SETTING_SEEKWINDOW_MS, slowed ? kSlowedSeekWindowMs : 0);
}

// Output frames by which a new SoundTouch instance at these settings lags its
// input (negative when it leads). Its overlap-add moves each onset by up to
// half a sequence, depending on where the onset falls, so tone bursts at
// several positions through a mono instance give the mean.
SampleTime MeasureSoundTouchDelay(unsigned rate, double tempo, double pitch)
{
    if (!(std::isfinite(tempo) && tempo > 0 && std::isfinite(pitch) && pitch > 0) || rate == 0)
        return 0;
    soundtouch::SoundTouch touch;
    touch.setSampleRate(rate);
    touch.setChannels(1);
    touch.setTempo(tempo);
    touch.setPitch(pitch);
    SetSoundTouchWindows(touch, tempo, pitch);
    const double time = 1.0 / tempo;
    const SampleTime lead = SampleTime(0.4 * rate), burst = SampleTime(0.25 * rate), gap = SampleTime(0.37 * rate);
    constexpr int bursts = 6;
    // A tone that stays below the Nyquist frequency at the highest pitch.
    const double hz = std::min(1000.0, double(rate) / 10.0 / std::max(pitch, 1.0));
    std::vector<float> input(size_t(lead + bursts * (burst + gap) + lead), 0.0f);
    std::vector<SampleTime> starts;
    for (int k = 0; k < bursts; ++k) {
        const SampleTime start = lead + k * (burst + gap);
        starts.push_back(start);
        for (SampleTime i = 0; i < burst; ++i)
            input[size_t(start + i)] = 0.5f * float(std::sin(2.0 * M_PI * hz * double(i) / double(rate)));
    }
    std::vector<float> output;
    output.reserve(size_t(double(input.size()) * time) + size_t(rate));
    std::vector<float> block(4096);
    for (size_t at = 0; at < input.size(); at += size_t(kChunk)) {
        touch.putSamples(input.data() + at, unsigned(std::min(input.size() - at, size_t(kChunk))));
        while (const unsigned got = touch.receiveSamples(block.data(), unsigned(block.size())))
            output.insert(output.end(), block.begin(), block.begin() + got);
    }
    // Windows and search ranges that fit between the bursts at this speed.
    const SampleTime inWidth = SampleTime(0.1 * rate);
    const SampleTime outWidth = std::max<SampleTime>(SampleTime(0.1 * rate * std::min(time, 1.0)), 8);
    const SampleTime range = std::max<SampleTime>(SampleTime(double(gap) * time / 2), 1);
    double sum = 0.0;
    for (SampleTime start : starts) {
        const SampleTime in = EdgeNear(input, rate, start, inWidth / 2, inWidth);
        const SampleTime expected = SampleTime(std::llround(double(in) * time));
        sum += double(EdgeNear(output, rate, expected, range, outWidth) - expected);
    }
    return SampleTime(std::llround(sum / bursts));
}

SampleTime SoundTouchDelay(unsigned rate, double tempo, double pitch)
{
    static std::mutex mutex;
    static std::map<std::tuple<unsigned, double, double>, SampleTime> measured;
    const auto key = std::make_tuple(rate, tempo, pitch);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = measured.find(key); it != measured.end())
            return it->second;
    }
    const SampleTime delay = MeasureSoundTouchDelay(rate, tempo, pitch);
    std::lock_guard<std::mutex> lock(mutex);
    return measured.emplace(key, delay).first->second;
}

// The engine's behaviour at its interface, whichever library produces the output.
class StretchEngineBase : public PitchSpeedEngine {
public:
    StretchEngineBase(const SoundSourcePtr& input)
        : PitchSpeedEngine(input->FrameRate(), input->ChannelCount()), input_(input)
    {
    }
    SampleTime InputFramesConsumed() const override { return consumed_; }

protected:
    int DoGetSamples(float* out, SampleTime frames) override
    {
        const auto current = Params();
        if (NeedsNewInstance(*current, applied_))
            Recreate();
        else if (!(*current == applied_))
            ApplyProperties();
        const int channels = ChannelCount();
        SampleTime done = 0;
        while (done < frames) {
            const SampleTime chunk = std::min(frames - done, kChunk);
            const SampleTime n = Produce(out + done * channels, chunk);
            if (n <= 0)
                break;
            consumed_ = SampleTime(double(consumed_) + double(n) / applied_.time);
            done += n;
        }
        if (done < frames)
            // Silence would pass for the stretched sound, so say what happened.
            throw std::runtime_error("The time-stretch engine stopped producing output.");
        return int(frames);
    }

    // Up to `frames` frames of the input, silence past its end: the library
    // never sees the input end.
    void ReadInput(float* interleaved, SampleTime frames)
    {
        SampleTime got = 0;
        while (got < frames) {
            const int n = input_->GetSamples(interleaved + got * ChannelCount(), frames - got);
            if (n <= 0)
                break;
            got += n;
        }
        std::fill(interleaved + got * ChannelCount(), interleaved + frames * ChannelCount(), 0.0f);
    }

    // A new library instance from the current record; the input position and
    // the consumed count carry on.
    virtual void Recreate() = 0;
    virtual void ApplyProperties() = 0;
    virtual bool NeedsNewInstance(const PitchSpeedParams& current, const PitchSpeedParams& applied) const
    {
        return current.lambda != applied.lambda || current.quality != applied.quality;
    }
    // Up to `frames` output frames, at least one unless the library is stuck.
    virtual SampleTime Produce(float* out, SampleTime frames) = 0;

    SoundSourcePtr input_;
    SampleTime consumed_ = 0;
    PitchSpeedParams applied_;
};

// Retuning: follows the detected pitch of the input and sets the pitch scale
// that moves it to the nearest note of the tuning, gliding over the slur time.
class PitchCorrector {
public:
    explicit PitchCorrector(double rate) : rate_(rate) {}

    // Feeds mono samples; returns the pitch scale to use from here on.
    double Feed(const float* interleaved, SampleTime frames, int channels, const PitchSpeedParams& params)
    {
        for (SampleTime i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += interleaved[i * channels + c];
            history_.push_back(sum / float(channels));
        }
        sinceDetect_ += frames;
        if (history_.size() > kWindow)
            history_.erase(history_.begin(), history_.end() - kWindow);
        if (history_.size() == kWindow && sinceDetect_ >= SampleTime(kWindow / 2)) {
            const double f = DetectPitch(history_.data(), int(kWindow), rate_);
            if (f > 0.0 && params.tuning > 0.0) {
                const double note = std::round(12.0 * std::log2(f / params.tuning));
                target_ = params.tuning * std::pow(2.0, note / 12.0) / f;
            }
            const double elapsed = double(sinceDetect_) / rate_;
            sinceDetect_ = 0;
            const double follow =
                params.slurSpeed > 0.0 ? 1.0 - std::exp(-elapsed / params.slurSpeed) : 1.0;
            scale_ += (target_ - scale_) * follow;
        }
        return scale_;
    }

private:
    static constexpr size_t kWindow = 2048;
    double rate_;
    std::vector<float> history_;
    SampleTime sinceDetect_ = 0;
    double target_ = 1.0;
    double scale_ = 1.0;
};

class RubberBandEngine final : public StretchEngineBase {
public:
    RubberBandEngine(const SoundSourcePtr& input, const PitchSpeedParams& params, bool flag)
        : StretchEngineBase(input), flag_(flag), corrector_(input->FrameRate())
    {
        SetParams(params);
        Recreate();
    }

private:
    bool NeedsNewInstance(const PitchSpeedParams& current, const PitchSpeedParams& applied) const override
    {
        // Engine, window and transient handling are fixed at construction.
        return StretchEngineBase::NeedsNewInstance(current, applied) ||
               RubberBandOptionsFor(current, flag_) != RubberBandOptionsFor(applied, flag_);
    }

    void Recreate() override
    {
        const PitchSpeedParams wanted = *Params();
        std::unique_ptr<RubberBandStretcher> fresh;
        try {
            fresh = std::make_unique<RubberBandStretcher>(size_t(FrameRate()), size_t(ChannelCount()),
                                                          RubberBandOptionsFor(wanted, flag_), wanted.time, wanted.pitch);
        } catch (const std::exception&) {
            throw std::runtime_error("couldn't create DIRAC");
        }
        stretcher_ = std::move(fresh);
        stretcher_->setMaxProcessSize(kMaxBlock);
        applied_ = wanted;
        ApplyProperties();
        // The library wants silence before the first input and delays its
        // output; both are taken care of here so that output frame 0 is input
        // frame 0. The delay it reports holds in the modes chosen by
        // RubberBandOptionsFor.
        std::vector<float> pad(stretcher_->getPreferredStartPad() * size_t(ChannelCount()), 0.0f);
        if (!pad.empty())
            Feed(pad.data(), SampleTime(pad.size() / size_t(ChannelCount())), false);
        toDrop_ = SampleTime(stretcher_->getStartDelay());
    }

    void ApplyProperties() override
    {
        applied_ = *Params();
        if (applied_.doPitchCorrection) {
            stretcher_->setTimeRatio(1.0);
            return;
        }
        stretcher_->setTimeRatio(applied_.time);
        stretcher_->setPitchScale(applied_.pitch);
        if (applied_.formant != 1.0)
            stretcher_->setFormantScale(applied_.formant);
    }

    // Hands input frames to the library.
    void Feed(const float* interleaved, SampleTime frames, bool pull)
    {
        const int channels = ChannelCount();
        if (pull && applied_.doPitchCorrection)
            stretcher_->setPitchScale(corrector_.Feed(interleaved, frames, channels, applied_));
        planar_.resize(size_t(channels));
        std::vector<const float*> pointers(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            planar_[size_t(c)].resize(size_t(frames));
            for (SampleTime i = 0; i < frames; ++i)
                planar_[size_t(c)][size_t(i)] = interleaved[i * channels + c];
            pointers[size_t(c)] = planar_[size_t(c)].data();
        }
        stretcher_->process(pointers.data(), size_t(frames), false);
    }

    // Pulls input until the library has `frames` frames ready beyond those still to drop.
    bool Fill(SampleTime frames)
    {
        int idle = 0;
        while (stretcher_->available() < int(frames + toDrop_)) {
            const int before = std::max(stretcher_->available(), 0);
            SampleTime wanted = SampleTime(stretcher_->getSamplesRequired());
            wanted = std::clamp<SampleTime>(wanted, 1, kMaxBlock);
            inputBlock_.resize(size_t(wanted * ChannelCount()));
            ReadInput(inputBlock_.data(), wanted);
            Feed(inputBlock_.data(), wanted, true);
            idle = stretcher_->available() > before ? 0 : idle + 1;
            if (idle > kMaxIdlePulls || stretcher_->available() < 0)
                return stretcher_->available() > int(toDrop_);
            while (toDrop_ > 0 && stretcher_->available() > 0)
                Discard();
        }
        return true;
    }

    void Discard()
    {
        const SampleTime n = std::min<SampleTime>(toDrop_, stretcher_->available());
        Retrieve(nullptr, n);
        toDrop_ -= n;
    }

    void Retrieve(float* out, SampleTime frames)
    {
        const int channels = ChannelCount();
        planar_.resize(size_t(channels));
        std::vector<float*> pointers(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            planar_[size_t(c)].resize(size_t(frames));
            pointers[size_t(c)] = planar_[size_t(c)].data();
        }
        const size_t got = stretcher_->retrieve(pointers.data(), size_t(frames));
        if (out)
            for (size_t i = 0; i < got; ++i)
                for (int c = 0; c < channels; ++c)
                    out[i * size_t(channels) + size_t(c)] = planar_[size_t(c)][i];
    }

    SampleTime Produce(float* out, SampleTime frames) override
    {
        Fill(frames);
        while (toDrop_ > 0 && stretcher_->available() > 0)
            Discard();
        const SampleTime n = std::min<SampleTime>(frames, std::max(stretcher_->available(), 0));
        if (n > 0)
            Retrieve(out, n);
        return n;
    }

    static constexpr SampleTime kMaxBlock = 4096;
    bool flag_; // the pitch may change while the engine runs (the player)
    std::unique_ptr<RubberBandStretcher> stretcher_;
    SampleTime toDrop_ = 0;
    PitchCorrector corrector_;
    std::vector<std::vector<float>> planar_;
    std::vector<float> inputBlock_;
};

class SoundTouchEngine final : public StretchEngineBase {
public:
    SoundTouchEngine(const SoundSourcePtr& input, const PitchSpeedParams& params)
        : StretchEngineBase(input)
    {
        SetParams(params);
        Recreate();
    }

private:
    void Recreate() override
    {
        auto fresh = std::make_unique<soundtouch::SoundTouch>();
        fresh->setSampleRate(unsigned(FrameRate()));
        fresh->setChannels(unsigned(ChannelCount()));
        touch_ = std::move(fresh);
        applied_ = *Params();
        ApplyProperties();
        // The library reports no delay that holds (its initial latency is
        // thousands of frames off, and its output may even lead the input),
        // so the delay of these settings is measured: dropped when the output
        // lags, made up with silence when it leads.
        const SampleTime delay = SoundTouchDelay(unsigned(FrameRate()), Tempo(applied_), Pitch(applied_));
        toDrop_ = std::max<SampleTime>(delay, 0);
        toPad_ = std::max<SampleTime>(-delay, 0);
    }

    // No retuning here: pitch correction plays unchanged.
    static double Tempo(const PitchSpeedParams& p) { return p.doPitchCorrection ? 1.0 : 1.0 / p.time; }
    static double Pitch(const PitchSpeedParams& p) { return p.doPitchCorrection ? 1.0 : p.pitch; }

    void ApplyProperties() override
    {
        applied_ = *Params();
        touch_->setTempo(Tempo(applied_));
        touch_->setPitch(Pitch(applied_));
        SetSoundTouchWindows(*touch_, Tempo(applied_), Pitch(applied_));
    }

    SampleTime Produce(float* out, SampleTime frames) override
    {
        const int channels = ChannelCount();
        if (toPad_ > 0) {
            const SampleTime n = std::min(toPad_, frames);
            std::fill(out, out + n * channels, 0.0f);
            toPad_ -= n;
            return n;
        }
        int idle = 0;
        for (;;) {
            if (toDrop_ > 0 && touch_->numSamples() > 0)
                toDrop_ -= SampleTime(
                    touch_->receiveSamples(unsigned(std::min<SampleTime>(toDrop_, touch_->numSamples()))));
            if (toDrop_ == 0 && SampleTime(touch_->numSamples()) >= frames)
                break;
            const unsigned before = touch_->numSamples();
            inputBlock_.resize(size_t(kChunk * channels));
            ReadInput(inputBlock_.data(), kChunk);
            touch_->putSamples(inputBlock_.data(), unsigned(kChunk));
            idle = touch_->numSamples() > before ? 0 : idle + 1;
            if (idle > kMaxIdlePulls)
                break;
        }
        if (toDrop_ > 0)
            return 0;
        return touch_->receiveSamples(out, unsigned(frames));
    }

    std::unique_ptr<soundtouch::SoundTouch> touch_;
    std::vector<float> inputBlock_;
    SampleTime toDrop_ = 0; // output frames still to skip
    SampleTime toPad_ = 0;  // silent frames still to give before the output
};

} // namespace

int RubberBandOptionsFor(const PitchSpeedParams& params, bool pitchMayChange)
{
    // The finer engine throughout: its pitch is accurate on steady tones (the
    // faster one is off by several hertz at 880 Hz), and in its consistent
    // pitch mode the start delay it reports holds at every pitch and time
    // ratio, so the output starts where the input does. (The faster engine's
    // and the other pitch modes' reported delays are off by up to 200 ms once
    // the pitch is shifted.) The consistent mode also takes the player's
    // pitch changes smoothly; but it runs the resampler even at an unchanged
    // pitch, a fifth of a stretch's work, and without a pitch shift the
    // default mode's delay holds as well. So a stretch at an unchanged pitch
    // that stays so does without it.
    // Preview quality takes the short window, the finer engine's draft mode.
    int options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner;
    if (pitchMayChange || params.doPitchCorrection || params.pitch != 1.0)
        options |= RubberBandStretcher::OptionPitchHighConsistency;
    if (params.quality == 0)
        options |= RubberBandStretcher::OptionWindowShort;
    if (params.formant != 1.0 && !params.doPitchCorrection)
        options = (options & ~RubberBandStretcher::OptionWindowShort) | RubberBandStretcher::OptionFormantPreserved;
    if (params.doPitchCorrection)
        options |= RubberBandStretcher::OptionFormantPreserved;
    // Style: the preview and transcription styles smooth transients, the
    // middle ones keep them crisp, the higher ones mix both.
    switch (params.lambda) {
    case 0:
    case 6:
        options |= RubberBandStretcher::OptionTransientsSmooth;
        break;
    case 4:
    case 5:
        options |= RubberBandStretcher::OptionTransientsMixed;
        break;
    default:
        options |= RubberBandStretcher::OptionTransientsCrisp;
        break;
    }
    return options;
}

double DetectPitch(const float* x, int count, double rate)
{
    // Cumulative-mean-normalised difference over half the window, the first
    // dip below the threshold refined by a parabola.
    const int minLag = std::max(2, int(rate / 1000.0));
    const int maxLag = std::min(count / 2, int(rate / 60.0));
    if (maxLag <= minLag)
        return 0.0;
    const int width = count - maxLag;
    std::vector<double> d(size_t(maxLag) + 2, 0.0);
    for (int lag = 1; lag <= maxLag + 1 && lag < count - width + 1; ++lag) {
        double sum = 0.0;
        for (int i = 0; i < width; ++i) {
            const double diff = double(x[i]) - x[i + lag];
            sum += diff * diff;
        }
        d[size_t(lag)] = sum;
    }
    double running = 0.0;
    std::vector<double> norm(d.size(), 1.0);
    for (size_t lag = 1; lag < d.size(); ++lag) {
        running += d[lag];
        norm[lag] = running > 0.0 ? d[lag] * double(lag) / running : 1.0;
    }
    for (int lag = minLag; lag <= maxLag; ++lag) {
        if (norm[size_t(lag)] < 0.15) {
            while (lag + 1 <= maxLag && norm[size_t(lag) + 1] < norm[size_t(lag)])
                ++lag;
            const double a = norm[size_t(lag) - 1], b = norm[size_t(lag)], c = norm[size_t(lag) + 1];
            const double denom = a - 2.0 * b + c;
            const double shift = denom != 0.0 ? 0.5 * (a - c) / denom : 0.0;
            return rate / (double(lag) + std::clamp(shift, -1.0, 1.0));
        }
    }
    return 0.0;
}

void RegisterPitchSpeedEngines()
{
    RegisterPitchSpeedEngine(0, [](const SoundSourcePtr& input, const PitchSpeedParams& params, bool flag) {
        return std::unique_ptr<PitchSpeedEngine>(new RubberBandEngine(input, params, flag));
    });
    RegisterPitchSpeedEngine(1, [](const SoundSourcePtr& input, const PitchSpeedParams& params, bool) {
        return std::unique_ptr<PitchSpeedEngine>(new SoundTouchEngine(input, params));
    });
}

} // namespace PN
