// Building a document's canvas, opening its document, following its edits and
// background processing, and driving its timers.

#include "Engine/WaveViewEngine.h"

#include "AudioIO/SoundPlayer.h"
#include "Effects/FileReading.h"
#include "Effects/SoundInserterEffect.h"
#include "EffectStack/NullEffect.h"
#include "Engine/WaveViewEngineImpl.h"
#include "MetaData/ImportedFormat.h"
#include "Utils/Clock.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/IdleCollection.h"

#include <algorithm>
#include <cmath>

#include <boost/make_shared.hpp>

namespace PN {

namespace {

// Seconds between two drawings of a sound that is still filling in.
constexpr double kFillRedrawInterval = 0.2;

// Some minutes at any rate: reading a sound this long is heavy work.
constexpr int64_t kLongSoundFrames = 4'000'000;

// Main thread only: every document's engine, for the collector's hold.
std::vector<PN::WaveViewEngine*>& LiveEngines()
{
    static auto* engines = new std::vector<PN::WaveViewEngine*>;
    return *engines;
}

// A collection of 5-10 ms on the main thread would be heard or seen.
bool AnyEngineKeepsTime()
{
    for (const auto* engine : LiveEngines())
        if (engine->IsPlaying() || engine->IsRecording() || engine->IsScrubbing())
            return true;
    return false;
}

// The views hold std::shared_ptr, the nodes boost::shared_ptr: the view's
// handle keeps the node's alive.
std::shared_ptr<PN::EffectManipulator> ViewHandle(const boost::shared_ptr<PN::EffectManipulator>& manipulator)
{
    if (!manipulator)
        return {};
    return std::shared_ptr<PN::EffectManipulator>(manipulator.get(), [manipulator](PN::EffectManipulator*) {});
}

} // namespace

WaveViewEngine::Impl::Impl(WaveViewEngine* owner, int number, const std::string& path)
    : engine(owner), visibleArea(owner->VisibleAreaValue()), verticalZoom(owner->PN::EffectsEngine::VerticalZoom()),
      manualVerticalZoom(owner->ManualVerticalZoom()), selection(owner->Selection()), cursor(owner->Cursor()),
      markers(owner->MarkersValue()), zoomWindow(visibleArea), selectionController(selection, cursor, markers),
      stack(&owner->Stack()), viewData(&owner->ViewData()), manager([this] { Draw(); }),
      mainView(viewData, selection, cursor, owner->PlayHead(), markers),
      overview(viewData, selection, cursor, owner->PlayHead(), markers),
      verticalRuler(20, 20, verticalZoom, manualVerticalZoom), overviewSeparator([owner] { owner->SeparatorMoved(); }),
      meterSeparator([owner] { owner->SeparatorMoved(); }),
      markersView(
          markers, cursor, [this](int index) { EditMarker(index); },
          [this](PN::MarkersView::MarkerEdition edition) { MarkersEdited(int(edition)); },
          [owner] { return owner->Player().IsPlaying(); }),
      timerManager([this](bool on) { TickSwitch(on); }), autoZoomer(visibleArea, cursor, &autoZoomTimer),
      zoomKeyRequests{AutoZoomRequest(&autoZoomer), AutoZoomRequest(&autoZoomer), AutoZoomRequest(&autoZoomer),
                      AutoZoomRequest(&autoZoomer)},
      tempZoomer(visibleArea, zoomWindow.Window(), &tempZoomTimer),
      mainController(&selectionController, &mainView, viewData, &autoZoomer, visibleArea, verticalZoom,
                     zoomWindow.Window(),
                     [owner](boost::shared_ptr<PN::SoundEffect> node) { owner->AddEffect(node, true); }),
      overviewController(&overview, visibleArea, selection, cursor), documentNumber(number)
{
    manualVerticalZoomConnection = manualVerticalZoom.Observe([this](const bool& manual) {
        ManualVerticalZoomChanged(manual);
    });
    processingConnection =
        stack->Processor()->ConnectProcessingSignal([this](bool started) { EffectProcessorProcessing(started); });

    transcodeVideo = PN::GetSetting("transcode-video-pref");
    meterFallOffTimer.SetCallback([this] { MeterFallOff(); });
    fillRedrawTimer.SetCallback([this] {
        if (PN::NowSeconds() - lastFillRedraw >= kFillRedrawInterval)
            RedrawFilledWave();
    });
    for (OGLView* view : std::initializer_list<OGLView*>{&mainView, &overview, &mainRuler, &overviewRuler,
                                                          &overviewSeparator, &meterSeparator, &verticalRuler,
                                                          &meter, &markersView, &dragHandle})
        manager.AddView(view);
    mainView.SetRuler(&mainRuler);
    mainView.SetMarkersView(&markersView);
    mainView.SetDrawMarkerLabels(true);
    overview.SetRuler(&overviewRuler);
    overviewSeparator.SetRequestedSize(PN::CallGuile<int>("overview-height"));

    SampleTime timeReference = 0;
    if (path.empty()) {
        OpenUntitled();
    } else {
        OpenFile(path);
        timeReference = TimeReferenceOf(stack->CurrentEffect());
    }

    selectionController.SetFrameCounts(CacheFrameCounts());
    const PN::SoundEffectPtr current = stack->CurrentEffect();
    const int channels = current->ChannelCount();
    {
        std::vector<int> all;
        for (int c = 0; c < channels; ++c)
            all.push_back(c);
        PN::TrackableValue<PN::CursorPosition>::Editor editor(cursor);
        editor->SetChannels(all);
    }
    const SampleTime longest = PN::MCCacheMaxFrameCount(stack->PreviewCache());
    viewData->SetFrameCount(longest);
    viewData->SetData(stack->CurrentSoundData(), stack->PreviewCache());
    for (PN::WaveRuler* ruler : {&mainRuler, &overviewRuler}) {
        ruler->SetFrameRate(current->FrameRate());
        ruler->SetTimeReference(timeReference);
    }

    mainView.SetController(&mainController);
    overview.SetController(&overviewController);
    mainView.SyncPainters();
    overview.SyncPainters();
    overview.Range(0, double(longest));

    verticalRuler.SetChannelCount(channels);
    meter.SetChannelCount(channels);
    meter.SetChannelWidth(PN::CallGuile<double>("meter-channel-width") * Scale());
    meterSeparator.SetRequestedSize(int(meter.Width() / Scale()));

    visibleArea.Set(VisibleArea(PN::Range{0, longest}, longest));
    InstallPrefObservers();
    visibleAreaConnection = visibleArea.Observe([this](const VisibleArea& area) { VisibleAreaChanged(area); });
}

WaveViewEngine::Impl::~Impl()
{
    // The linked movie goes first (it is the last member); the processing
    // connection and the preference caches follow by member order. The views
    // must not call back into a half-destroyed engine while they go.
    mainView.SetController(nullptr);
    overview.SetController(nullptr);
}

void WaveViewEngine::Impl::OpenUntitled()
{
    const int channels = std::max(1, PN::CallGuile<int>("new-document-channels"));
    double rate = PN::CallGuile<double>("new-document-rate");
    if (!(rate > 1.0))
        rate = 1.0;
    const int depth = PN::CallGuile<int>("new-document-depth");
    const bool floating = PN::GetSetting("new-document-float");
    auto node = boost::make_shared<PN::NullEffect>(channels, rate);
    PN::ImportedFormat format = node->ImportedFormat();
    format.bitDepth = depth;
    format.floatingPoint = floating;
    node->SetImportedFormat(format);
    // The document's first node takes the place of the stack's placeholder,
    // so that its history starts at the document.
    engine->AddEffect(node, true);
}

void WaveViewEngine::Impl::OpenFile(const std::string& path)
{
    PN::ImportedFormat format(16);
    format.floatingPoint = false;
    boost::shared_ptr<PN::SoundInserterEffect> node = PN::MakeFileNode(path, format);
    node->SetImportedFormat(format);
    node->SetMarkers(format.metadata.Markers());
    engine->AddEffect(node, true);
    node->ClearRestored();
    markers.Set(stack->CurrentEffect()->GetMarkers());
    if (format.isMovie)
        linkedMovie.Reset(path);
    movieSourceNode = stack->CurrentEffect()->Date();
    movieSourceFrameRate = stack->CurrentEffect()->FrameRate();
}

SampleTime WaveViewEngine::Impl::TimeReferenceOf(const PN::SoundEffectPtr& node)
{
    const PN::ImportedFormat& format = node->ImportedFormat();
    if (format.frameRate <= 0)
        return 0;
    return SampleTime(std::trunc(node->FrameRate() * double(format.metadata.TimeReference()) / format.frameRate));
}

std::vector<SampleTime> WaveViewEngine::Impl::CacheFrameCounts() const
{
    std::vector<SampleTime> counts = PN::MCCacheFrameCounts(stack->PreviewCache());
    if (counts.empty())
        counts.push_back(0);
    return counts;
}

void WaveViewEngine::Impl::CacheFilled()
{
    selectionController.SetFrameCounts(CacheFrameCounts());
    overview.Range(0, double(viewData->FrameCount()));
    // The fill tells of every block it takes in, as often as this thread
    // keeps up; drawing the wave each time (in software where there is no
    // GPU) took more processor time than reading the sound and held the
    // reading back on a busy machine. A growing sound is drawn a few times a
    // second instead, and at once when it is whole or while recording.
    const double now = PN::NowSeconds();
    if (now - lastFillRedraw >= kFillRedrawInterval || engine->IsRecording() ||
        stack->CurrentEffect()->TreeProcessed())
        RedrawFilledWave();
    else
        fillRedrawTimer.Start();
}

void WaveViewEngine::Impl::RedrawFilledWave()
{
    fillRedrawTimer.Stop();
    lastFillRedraw = PN::NowSeconds();
    mainView.Invalidate();
    overview.Invalidate();
}

void WaveViewEngine::Impl::VisibleAreaChanged(const VisibleArea& area)
{
    if (!host)
        return;
    PN::CallGuile("visible-area-changed", documentNumber);
    if (!host)
        return;
    const double frames = double(area.FrameCount());
    if (area.FrameCount() != 0 && area.Length() != frames)
        host->SetScrollbarPosition(float(area.Begin() / (frames - area.Length())), float(area.Length() / frames));
    else
        host->SetScrollbarPosition(0, 1);
}

void WaveViewEngine::Impl::EffectProcessorProcessing(bool started)
{
    if (started) {
        processing = true; // told again as more nodes join
    } else if (processing) {
        // Before the scripts hear of the end: what they post for it (a first
        // edit) then comes after the collection. The first processing of a
        // long sound is its reading, the heavy work; an edit's own
        // processing leaves the collector to its own pace.
        if (!processedOnce && viewData && viewData->FrameCount() >= kLongSoundFrames)
            PN::OweCollection();
        processing = false;
        processedOnce = true;
    }
    PN::CallGuile(started ? "started-processing" : "finished-processing", documentNumber);
}

void WaveViewEngine::Impl::TickSwitch(bool on)
{
    if (!host)
        return;
    if (on)
        host->StartTickTimer();
    else
        host->StopTickTimer();
}

void WaveViewEngine::Impl::MeterFallOff()
{
    if (meter.IsSilent() || engine->IsRecording() || engine->IsPlaying()) {
        meterFallOffTimer.Stop();
        return;
    }
    meter.Reset();
}

WaveViewEngine::WaveViewEngine(int documentNumber, const std::string& path) : PN::EffectsEngine(documentNumber)
{
    // A throw from the Impl frees what it built; the engine part then goes with the unwinding.
    impl_ = std::make_unique<Impl>(this, documentNumber, path);
    SetEffectInstalledHook([this](const PN::SoundEffectPtr& previous, const PN::SoundEffectPtr& node, bool forward,
                                  bool changed) { EffectInstalled(previous, node, forward, changed); });
    SetMeterValuesHook(
        [this](const std::vector<float>& peaks, const std::vector<float>& powers, PN::LoudnessMode mode) {
            impl_->meter.SetValues(peaks, powers, mode);
        });
    SetFrameCountsHook([this](const PN::SoundEffectPtr&, const PN::MCEnsemble&) { impl_->CacheFilled(); });
    SetTransportStoppedHook([this] {
        impl_->meterFallOffTimer.Start();
        PN::RetryOwedCollection();
    });
    SetMouseTrackingHook([this] { return impl_->selectionController.IsActive(); });
    impl_->mainController.SetScrubCallback(
        [this](bool active, SampleTime position, int amount) { Scrub(active, position, amount); });
    static const bool holdAdded = (PN::AddCollectionHold(&AnyEngineKeepsTime), true);
    (void)holdAdded;
    LiveEngines().push_back(this); // last: a throw before it runs no destructor
}

WaveViewEngine::~WaveViewEngine()
{
    auto& engines = LiveEngines();
    engines.erase(std::remove(engines.begin(), engines.end(), this), engines.end());
    // The engine part outlives the Impl: nothing of it may call in meanwhile.
    SetEffectInstalledHook({});
    SetMeterValuesHook({});
    SetFrameCountsHook({});
    SetTransportStoppedHook({});
    SetMouseTrackingHook({});
    impl_.reset();
}

void WaveViewEngine::EffectInstalled(const PN::SoundEffectPtr& previous, const PN::SoundEffectPtr& node, bool forward,
                                     bool dataChanged)
{
    Impl& d = *impl_;
    (void)forward;
    d.mainController.SetManipulator(ViewHandle(node->Manipulator()));
    d.mainView.SetManipulator(ViewHandle(node->Manipulator()));
    if (!dataChanged)
        return;
    const int channels = node->ChannelCount();
    const int previousChannels = previous ? previous->ChannelCount() : 0;
    const std::vector<SampleTime> counts = d.CacheFrameCounts();
    const SampleTime reference = Impl::TimeReferenceOf(node);
    for (PN::WaveRuler* ruler : {&d.mainRuler, &d.overviewRuler}) {
        ruler->SetFrameRate(node->FrameRate());
        ruler->SetTimeReference(reference);
    }
    d.mainView.SyncPainters();
    d.overview.SyncPainters();
    d.verticalRuler.SetChannelCount(channels);
    const double channelWidth = d.meter.ChannelWidth();
    d.meter.SetChannelCount(channels);
    d.meter.SetChannelWidth(channelWidth);
    d.meterSeparator.SetRequestedSize(int(d.meter.Width() / d.Scale()));
    d.mainView.Invalidate();
    d.overview.Invalidate();
    if (channels != previousChannels)
        d.Layout();
    d.selectionController.SetFrameCounts(counts);
}

void WaveViewEngine::SetWindow(WaveViewInterface* host)
{
    Impl& d = *impl_;
    d.host = host;
    d.verticalRuler.SetInterface(host);
    d.autoZoomer.SetInterface(host);
    d.markersView.SetInterface(host);
    d.dragHandle.SetInterface(host);
    d.mainRuler.SetInterface(host);
    d.overviewRuler.SetInterface(host);
    d.meter.SetInterface(host);
    d.mainView.SetInterface(host);
    d.overview.SetInterface(host);
    d.openGLObserver.Connect([&d](const OpenGLPrefs& prefs) { d.OpenGLPrefsChanged(prefs); });
    d.ApplyOpenGLPrefs(Preferences::Instance().GetOpenGLPrefs());
    if (host)
        d.manager.SetCursorCallback([host](PN::Cursor kind) { host->SetCursor(kind); });
    else
        d.manager.SetCursorCallback({});
    d.Draw();
}

void WaveViewEngine::RunTimers() { impl_->timerManager.FireTimers(); }

WaveViewEngine::CanvasViews WaveViewEngine::Views() const
{
    Impl& d = *impl_;
    return {&d.mainView,     &d.overview,          &d.mainRuler,      &d.overviewRuler, &d.verticalRuler,
            &d.meter,        &d.overviewSeparator, &d.meterSeparator, &d.markersView,   &d.dragHandle};
}

OGLViewManager& WaveViewEngine::ViewManager() { return impl_->manager; }

void WaveViewEngine::InvalidateMainView() { impl_->mainView.Invalidate(); }

bool WaveViewEngine::NeedsDisplay() const { return impl_->manager.NeedsDisplay(); }

double WaveViewEngine::ScaleFactor() const { return impl_->manager.ScaleFactor(); }

} // namespace PN
