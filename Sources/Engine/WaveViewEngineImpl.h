#pragma once
// The private half of WaveViewEngine, shared by its source files only. The
// members are built in declaration order and destroyed in reverse: the views
// go before the view manager they leave, the timers before their manager, and
// the linked movie is closed first.

#include "Engine/FDHolder.h"
#include "Engine/WaveViewEngine.h"
#include "InterfaceEngine/MyAutoZoomer.h"
#include "InterfaceEngine/Preferences.h"
#include "InterfaceEngine/SelectionController.h"
#include "InterfaceEngine/TempZoomer.h"
#include "InterfaceEngine/TimerManager.h"
#include "InterfaceEngine/ZoomWindowController.h"
#include "OpenGL/MarkersView.h"
#include "OpenGL/OGLViewManager.h"
#include "OpenGL/PeakMeter.h"
#include "OpenGL/Separator.h"
#include "OpenGL/VerticalRuler.h"
#include "OpenGL/WavePainterMainController.h"
#include "OpenGL/WavePainterOverviewController.h"
#include "OpenGL/WaveRuler.h"
#include "OpenGL/WaveView.h"
#include "Utils/DelayedCall.h"
#include "Utils/Preferences.h"

#include <boost/signals2/connection.hpp>

namespace PN {

// Modifier bits of the key and mouse events the window hands to the engine.
constexpr int kCommandModifier = 1;
constexpr int kSecondaryModifier = 2;
constexpr int kShiftModifier = 8;

struct WaveViewEngine::Impl {
    Impl(WaveViewEngine* engine, int documentNumber, const std::string& path);
    ~Impl();

    // Opening (WaveViewEngine.cpp).
    void OpenUntitled();
    void OpenFile(const std::string& path);
    void CacheFilled();
    void RedrawFilledWave();
    void VisibleAreaChanged(const VisibleArea& area);
    void EffectProcessorProcessing(bool started);
    void TickSwitch(bool on);
    void MeterFallOff();
    // The time reference of `node` in its own frames.
    static SampleTime TimeReferenceOf(const PN::SoundEffectPtr& node);
    std::vector<SampleTime> CacheFrameCounts() const;

    // Layout, drawing and display settings (WaveViewEngineDrawing.cpp).
    void Layout();
    void Draw();
    void InvalidateAll(bool redraw);
    void DrawDropMessage(PN::Painter& painter, double scale);
    void ApplyOpenGLPrefs(const OpenGLPrefs& prefs);
    void OpenGLPrefsChanged(const OpenGLPrefs& prefs);
    bool AutoZoomActive() const;
    double AutoZoomTarget(double peak) const;
    void InstallPrefObservers();
    void ManualVerticalZoomChanged(bool manual);
    void MarkersEdited(int edition);
    void EditMarker(int index);
    double Scale() const { return manager.ScaleFactor(); }

    // Keys and mouse (WaveViewEngineKeys.cpp, WaveViewEngineMouse.cpp).
    void MoveCursor(bool backwards, bool extend);
    SampleTime DocumentFrames() const;
    // The frame of the main view under the host's pointer.
    SampleTime FrameUnderMouse() const;
    // Where a zoom by key, wheel or pinch centres: the frame under the mouse
    // unless the scripts say otherwise and the cursor is in view. `focus`
    // tells whether the cursor was chosen.
    double ZoomCentre(SampleTime underMouse, bool& focus) const;

    WaveViewEngine* engine;
    PN::DelayedCallerProxy delayedCall;
    PN::TrackableValue<VisibleArea> visibleArea;
    PN::TrackableValue<double> verticalZoom;
    PN::TrackableValue<bool> manualVerticalZoom;
    boost::signals2::scoped_connection manualVerticalZoomConnection;
    PN::TrackableValue<PN::MCEnsemble> selection;
    PN::TrackableValue<PN::CursorPosition> cursor;
    PN::TrackableValue<PN::Markers> markers;
    ZoomWindowController zoomWindow;
    PN::SelectionController selectionController;
    PN::EffectStack* stack;
    MyWaveViewData* viewData;
    OGLViewManager manager;
    PN::WaveView mainView;
    PN::WaveView overview;
    PN::WaveRuler mainRuler{200, 20};
    PN::WaveRuler overviewRuler{200, 20};
    PN::VerticalRuler verticalRuler;
    PN::PeakMeter meter{20, 20};
    PN::Separator overviewSeparator;
    PN::Separator meterSeparator;
    PN::MarkersView markersView;
    PN::DragHandle dragHandle;
    int rulerFontSize = 0;
    OpenGLObserverConnection openGLObserver;
    TimerManager timerManager;
    TimerManager::Timer tempZoomTimer{&timerManager};
    TimerManager::Timer autoZoomTimer{&timerManager};
    TimerManager::Timer frameRateTimer{&timerManager};
    TimerManager::Timer meterFallOffTimer{&timerManager};
    // Runs while a redraw of a growing sound is held back (CacheFilled).
    TimerManager::Timer fillRedrawTimer{&timerManager};
    MyAutoZoomer autoZoomer;
    // One for each zoom key, held while the key is down.
    AutoZoomRequest zoomKeyRequests[4];
    FPSCalculator fps{&frameRateTimer};
    TempZoomer tempZoomer;
    PN::WavePainterMainController mainController;
    PN::WavePainterOverviewController overviewController;
    WaveViewInterface* host = nullptr;
    double lastDrawTime = 0;
    double lastFillRedraw = 0;
    bool processing = false; // between the processor's notices of a start and its end
    bool processedOnce = false; // the first processing (the sound's reading) has ended
    double largestZoomRatio = 0;
    PN::PrefProxy<bool> autoVerticalZoom{PN::GuileSymbol("enable-auto-vertical-zoom")};
    PN::PrefProxy<bool> autoVerticalZoomAnimated{PN::GuileSymbol("auto-vertical-zoom-animated")};
    PN::PrefProxy<double> autoVerticalZoomMax{PN::GuileSymbol("auto-vertical-zoom-max")};
    int viewWidth = 400;
    int viewHeight = 200;
    int documentNumber;
    bool dropHighlight = false;
    boost::signals2::scoped_connection processingConnection;
    boost::signals2::scoped_connection visibleAreaConnection;
    FDHolder linkedMovie;
    int movieSourceNode = -1;
    double movieSourceFrameRate = 0;
    bool transcodeVideo = true;
    int pressX = 0;
    bool mainRulerScrub = false;
    bool overviewRulerScrub = false;
};

} // namespace PN
