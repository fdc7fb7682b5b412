#include "PreviewCache/support/FillerTesting.h"

#include "Utils/RunLoop.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace PN::Testing {

MainThreadPump::MainThreadPump()
{
    InstallMainRunLoop([this](const boost::function<void()>& pass) {
        std::lock_guard<std::mutex> lock(mutex_);
        passes_.push_back(pass);
        handed_.notify_all();
    });
}

MainThreadPump::~MainThreadPump()
{
    // The hook captures this, so it goes first. The zero-length run then empties the queue, since
    // passes already waiting are run even when the time is up.
    InstallMainRunLoop({});
    RunFor(std::chrono::milliseconds(0));
}

bool MainThreadPump::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        std::vector<boost::function<void()>> passes;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!handed_.wait_until(lock, until, [&] { return !passes_.empty(); }))
                return done();
            // The batch is taken out and run without the lock, because a pass may hand over
            // another pass, which needs the same mutex.
            passes.swap(passes_);
        }
        for (auto& pass : passes)
            pass();
    }
}

void MainThreadPump::RunFor(std::chrono::milliseconds duration)
{
    RunUntil([] { return false; }, duration);
}

VectorSource::VectorSource(std::vector<float> interleaved, int channels, double rate, PN::SampleTime chunk)
    : SoundSource(rate, channels), samples_(std::move(interleaved)), chunk_(chunk)
{
}

int VectorSource::DoGetSamples(float* interleaved, PN::SampleTime numSamples)
{
    ++reads_;
    const PN::SampleTime frames = static_cast<PN::SampleTime>(samples_.size()) / ChannelCount();
    // The smallest of the request, the chunk and what is left wins: 1000 frames with chunk 300
    // come as 300, 300, 300, 100 and then 0.
    const PN::SampleTime n = std::min({numSamples, chunk_, frames - position_});
    if (n > 0)
        std::memcpy(interleaved, samples_.data() + position_ * ChannelCount(),
                    static_cast<size_t>(n * ChannelCount()) * sizeof(float));
    position_ += n;
    return static_cast<int>(n);
}

int EndlessSource::DoGetSamples(float* interleaved, PN::SampleTime numSamples)
{
    if (stopped_)
        return 0;
    std::fill(interleaved, interleaved + numSamples * ChannelCount(), 0.0f);
    return static_cast<int>(numSamples);
}

MemoryDestination::MemoryDestination(int channels, double rate, PN::SampleTime failAfter)
    : SoundDestination(rate, channels), failAfter_(failAfter)
{
}

std::vector<float> MemoryDestination::Samples() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

int MemoryDestination::DoAcceptSamples(const float* interleaved, PN::SampleTime numSamples)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The check comes before the insert, so a block that would cross the limit is refused whole:
    // with a limit of 1000 and 800 frames held, a block of 300 throws and 800 remain.
    if (failAfter_ >= 0 && static_cast<PN::SampleTime>(samples_.size()) / ChannelCount() + numSamples > failAfter_)
        throw std::runtime_error("the disk is full");
    samples_.insert(samples_.end(), interleaved, interleaved + numSamples * ChannelCount());
    return static_cast<int>(numSamples);
}

CachedNodeStandIn::CachedNodeStandIn(int channels, PN::SampleTime frames, SoundSourcePtr source,
                                     SoundDestinationPtr destination)
    : filler_(std::make_unique<CacheFiller>(channels, frames, std::move(source), std::move(destination)))
{
    filler_->SetQOS(NewThreadQOS::Utility);
    filler_->SetErrorHandler([this](const std::exception& e) {
        std::lock_guard<std::mutex> lock(errorMutex_);
        errorText_ = e.what();
        // Set after the text, so whoever sees the failure also finds its message.
        failed_ = true;
    });
    filler_->SetUpdateCallback([this] { OnUpdate(); });
}

CachedNodeStandIn::~CachedNodeStandIn()
{
    filler_->Stop();
    // Destroyed here by hand because filler_ is the first member and would otherwise go last,
    // after the members its callbacks write to.
    filler_.reset();
}

const std::string& CachedNodeStandIn::ErrorText() const
{
    std::lock_guard<std::mutex> lock(errorMutex_);
    return errorText_;
}

void CachedNodeStandIn::OnUpdate()
{
    if (!IsMainThread())
        ++offMainThread_;
    if (failed_)
        ++afterFailure_;
    Progress progress{};
    trees_ = filler_->CurrentState(progress.begin, progress.end, progress.complete);
    // The last end starts at 0, so the first range must begin there. Gaps and overlaps both count.
    if (progress.begin != lastEnd_)
        ++notAdjacent_;
    lastEnd_ = progress.end;
    complete_ = progress.complete;
    updates_.push_back(progress);
}

} // namespace PN::Testing
