/*
 * Plays a script of recognition steps through the recogniser interface, so tests get chosen words,
 * errors and pauses. SetFakeScript comes first, because a recogniser copies the script and logs
 * its run when it is made. Start then plays the steps on a worker thread, which waits for the gate
 * or the end of input and posts batches and errors to the main thread. Stop ends the waits and
 * silences deliveries already posted. One mutex guards script, gate and log, while each run has
 * its own for samples and the stop mark.
 */
#include "Speech/support/FakeSpeechEngine.h"

#include "Speech/SpeechRecognizerEngines.h"
#include "Utils/DelayedCall.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace PN::Testing {
namespace {

// One lock for the script, the gate and every recogniser's waits: tests are small.
std::mutex scriptMutex;
// Shared by gate waits and input waits of all recognisers, so wakers use notify_all and each
// waiter rechecks its own condition.
std::condition_variable scriptChanged;
std::vector<FakeStep> script;
bool gateOpen = false;
std::vector<FakeRunPtr> runs;

class FakeRecognizer : public RealtimeSpeechRecognizer, public boost::enable_shared_from_this<FakeRecognizer> {
public:
    FakeRecognizer(FakeRunPtr run, SpeechRecognitionParams params, double rate, int channels)
        : RealtimeSpeechRecognizer(rate, channels), run_(std::move(run)), params_(std::move(params))
    {
        std::lock_guard<std::mutex> lock(scriptMutex);
        // A private copy lets Play walk the steps without the lock, and a later SetFakeScript
        // cannot change them midway.
        steps_ = script;
        runs.push_back(run_);
    }

    void Start() override
    {
        // Needs a shared_ptr owner already in place, so this cannot move into the constructor;
        // both Create methods use make_shared.
        boost::shared_ptr<FakeRecognizer> self = shared_from_this();
        // Detached at once: the worker keeps the recogniser alive, and the
        // last owner may well be the worker itself.
        std::thread([self] { self->Play(); }).detach();
    }

    void Stop() override
    {
        {
            // Although stop_ is atomic, it is set under the lock: otherwise a worker that has just
            // found its condition false could miss the notification and sleep on.
            std::lock_guard<std::mutex> lock(scriptMutex);
            stop_ = true;
        }
        scriptChanged.notify_all();
        {
            std::lock_guard<std::mutex> lock(run_->mutex);
            run_->stopped = true;
        }
    }

    void FinishInput() override
    {
        {
            std::lock_guard<std::mutex> lock(scriptMutex);
            inputFinished_ = true;
        }
        scriptChanged.notify_all();
    }

protected:
    int DoAcceptSamples(const float* samples, PN::SampleTime count) override
    {
        if (count <= 0)
            return 0;
        bool take;
        {
            std::lock_guard<std::mutex> lock(scriptMutex);
            // Samples arriving after Stop or FinishInput are left out of the log, yet the full
            // count is still returned, so the caller sees them as taken.
            take = !stop_ && !inputFinished_;
        }
        if (take) {
            std::lock_guard<std::mutex> lock(run_->mutex);
            run_->fed.insert(run_->fed.end(), samples, samples + count);
        }
        return int(count);
    }

private:
    void Play()
    {
        boost::shared_ptr<FakeRecognizer> self = shared_from_this();
        for (const FakeStep& step : steps_) {
            std::unique_lock<std::mutex> lock(scriptMutex);
            // An open gate stays open, so one OpenFakeGate lets this and later Hold steps through
            // until SetFakeScript closes it.
            if (step.kind == FakeStep::Hold)
                scriptChanged.wait(lock, [this] { return gateOpen || stop_; });
            if (step.kind == FakeStep::AwaitInput)
                scriptChanged.wait(lock, [this] { return inputFinished_ || stop_; });
            // Checked before each step, waiting or not, so a stopped recogniser posts nothing more
            // from here on.
            if (stop_)
                return;
            lock.unlock();
            if (step.kind == FakeStep::Error) {
                // The captured self keeps the recogniser alive until delivery, and stop_ is read
                // again there because Stop may come between posting and delivery.
                MainThreadCaller().Call([self, text = step.error] {
                    if (!self->stop_)
                        self->params_.errorCallback(text);
                });
                // An error ends the script: steps after it are not played.
                return;
            }
            if (step.kind != FakeStep::Batch)
                continue;
            std::vector<SpeechSegment> batch;
            // With an offline start of 16000, a segment at 8000 is dropped and one at 16000 is
            // kept; real-time runs keep both.
            for (const SpeechSegment& segment : step.batch)
                if (run_->realTime || segment.first >= run_->start)
                    batch.push_back(segment);
            // A batch emptied by the start filter is skipped unless it is final, since the final
            // mark must still arrive. A batch scripted as empty is delivered as it is.
            if (batch.empty() && !step.final && !step.batch.empty())
                continue;
            MainThreadCaller().Call([self, batch, final = step.final, tentative = step.tentative] {
                if (!self->stop_)
                    self->params_.segmentCallback(batch, final, tentative);
            });
        }
    }

    FakeRunPtr run_;
    SpeechRecognitionParams params_;
    std::vector<FakeStep> steps_;
    // Written under scriptMutex; read bare by the posted deliveries.
    std::atomic<bool> stop_{false};
    bool inputFinished_ = false; // guarded by scriptMutex
};

class FakeEngine : public SpeechRecognizerEngine {
public:
    FakeEngine(std::string name, std::string id, bool available)
        : name_(std::move(name)), id_(std::move(id)), available_(available)
    {
    }
    std::string DisplayName() const override { return name_; }
    std::string Id() const override { return id_; }
    std::vector<SpeechModelInfo> Models() const override
    {
        return {{id_ + "-offline", "Offline", "1 MB", true, false},
                {id_ + "-live", "Live", "2 MB", true, true},
                {id_ + "-missing", "Missing", "3 MB", true, true}};
    }
    bool HasDownloadableModels() const override { return false; }
    // Compares with the one missing id instead of searching Models(), so an id outside the
    // catalogue counts as installed.
    bool IsModelInstalled(const std::string& model) const override { return model != id_ + "-missing"; }
    std::string ModelsFolder() const override { return "/nonexistent/" + id_; }
    void InstallModel(const std::string&, InstallProgress, InstallDone done) override
    {
        // Reports failure before InstallModel returns, and progress is never called.
        done(false, "Fake models cannot be installed.");
    }
    bool DeleteModel(const std::string&) override { return false; }
    bool IsAvailable() const override { return available_; }
    std::string UnavailableReason() const override { return available_ ? "" : "Gone for good."; }
    bool ModelRequiresAuth() const override { return !available_; }
    bool ModelSupportsVad(const std::string&) const override { return false; }
    bool ModelLanguageConfigurable(const std::string&) const override { return false; }
    Languages ModelLanguages(const std::string&) const override { return {{"en", "English"}}; }
    std::string ModelDefaultLanguage(const std::string&) const override { return "en"; }

    SpeechRecognizerPtr CreateRecognizer(SoundDataPtr data, const std::string& model,
                                         const SpeechRecognitionParams& params, PN::SampleTime start) override
    {
        // Filled in before the recogniser is made, because its constructor puts the run in the log
        // that FakeRuns hands out. realTime stays false, which turns on the start filter in Play.
        auto run = std::make_shared<FakeRun>();
        run->model = model;
        run->data = data;
        run->start = start;
        run->channelCount = data->ChannelCount();
        run->frameRate = data->FrameRate();
        return boost::make_shared<FakeRecognizer>(run, params, data->FrameRate(), data->ChannelCount());
    }

    RealtimeSpeechRecognizerPtr CreateRealtimeRecognizer(int channelCount, double frameRate,
                                                         const std::string& model,
                                                         const SpeechRecognitionParams& params) override
    {
        auto run = std::make_shared<FakeRun>();
        run->model = model;
        run->realTime = true;
        run->channelCount = channelCount;
        run->frameRate = frameRate;
        return boost::make_shared<FakeRecognizer>(run, params, frameRate, channelCount);
    }

private:
    std::string name_, id_;
    bool available_;
};

} // namespace

FakeStep FakeStep::Words(std::vector<SpeechSegment> batch, bool final, bool tentative)
{
    FakeStep step;
    step.batch = std::move(batch);
    step.final = final;
    step.tentative = tentative;
    return step;
}

FakeStep FakeStep::Fail(std::string text)
{
    FakeStep step;
    step.kind = Error;
    step.error = std::move(text);
    return step;
}

FakeStep FakeStep::HoldHere()
{
    FakeStep step;
    step.kind = Hold;
    return step;
}

FakeStep FakeStep::AfterInput()
{
    FakeStep step;
    step.kind = AwaitInput;
    return step;
}

std::vector<float> FakeRun::Fed() const
{
    // Returns a copy made under the lock, as samples may still be arriving on another thread.
    std::lock_guard<std::mutex> lock(mutex);
    return fed;
}

bool FakeRun::Stopped() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return stopped;
}

void RegisterFakeSpeechEngines()
{
    // Static, so the addresses given to the registry stay valid after this returns.
    static FakeEngine fake("Fake", "fake", true), gone("Gone", "gone", false);
    RegisterSpeechRecognizerEngine(&fake);
    RegisterSpeechRecognizerEngine(&gone);
}

// Recognisers made earlier keep their old steps, but a Hold they reach later meets the newly
// closed gate. Runs a test already holds survive the clearing through their shared pointers.
void SetFakeScript(std::vector<FakeStep> steps)
{
    std::lock_guard<std::mutex> lock(scriptMutex);
    script = std::move(steps);
    gateOpen = false;
    runs.clear();
}

void OpenFakeGate()
{
    {
        std::lock_guard<std::mutex> lock(scriptMutex);
        gateOpen = true;
    }
    scriptChanged.notify_all();
}

// Lists the runs in the order their recognisers were made. The list is a copy but the runs are
// live, so read them through Fed and Stopped while a recogniser works.
std::vector<FakeRunPtr> FakeRuns()
{
    std::lock_guard<std::mutex> lock(scriptMutex);
    return runs;
}

} // namespace PN::Testing
