// Placing the canvas's views, the drawing pass (with the automatic vertical
// zoom and the file-drop message), the display settings, and the markers
// strip's edits reported to the scripts.

#include "Engine/WaveViewEngineImpl.h"
#include "MetaData/MarkersSCM.h"
#include "OpenGL/Painter.h"
#include "OpenGL/TextTexture.h"
#include "OpenGL/ViewPlacement.h"
#include "OpenGL/WaveColors.h"
#include "Utils/Clock.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace PN {

namespace {

// Process-wide, main thread only: the painter kind whose driver was last
// reported, and every image file asked for, kept decoded (or known missing).
std::string& LastLoggedPainter()
{
    static std::string name;
    return name;
}

// Empty pixels mark a file that could not be loaded; DrawDropMessage relies on that.
struct CachedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// The returned reference stays valid while other images are added, because a std::map does not
// move its elements.
const CachedImage& CachedImageFile(const std::string& path)
{
    static std::map<std::string, CachedImage> cache;
    auto found = cache.find(path);
    if (found != cache.end())
        return found->second;
    // The entry is made before loading, so a failure is remembered too: the file is tried and the
    // error logged just once per path.
    CachedImage& image = cache[path];
    if (!LoadImageFile(path, image.width, image.height, image.pixels)) {
        image = CachedImage();
        PN_LOG_ERROR << "Could not load the image \"" << path << "\"";
    }
    return image;
}

// A relative change smaller than this is no change of the vertical zoom.
constexpr double kZoomTolerance = 0.001;

} // namespace

// Works out the thickness of each strip in device pixels, then lets nested columns and lines place
// the views. Separator sizes are kept independent of the display scale, so they are multiplied by
// it on the way to a view and divided by it on the way back.
void WaveViewEngine::Impl::Layout()
{
    if (host)
        manager.SetScaleFactor(host->BackingScaleFactor());
    const double s = Scale();
    // Disabled while the views change size one by one; the single request at the end stands for
    // all of them.
    manager.SetEnabled(false);
    const int f = PN::RulerFontSize();
    // Remembered so that InvalidateAll can tell when the font has changed and a new layout is due.
    rulerFontSize = f;

    meterSeparator.SetMinimumSize(int(meter.MinimumWidth() / s));
    meterSeparator.SetMaximumSize(int(meter.MaximumWidth() / s));
    meterSeparator.SetSnapSize(int(meter.PreferredWidth() / s));
    // Leaves 100 unscaled units for the rest of the canvas. With a height of 1200 at scale 2 the
    // limit is 500, which is 1000 device pixels and leaves 200.
    overviewSeparator.SetMaximumSize(int(viewHeight / s - 100));

    const int o = int(overviewSeparator.Size() * s);
    // Below a font size of 13 the strips keep a fixed minimum. At scale 2 and size 12 this gives
    // 40, and the next line (12 * 2 + 6) * 2 = 60; at scale 1 and size 16 they give 24 and 38.
    const int r = int(s * (f < 13 ? 20 : f + 8));
    const int v = int(s * ((f < 13 ? 12 : f) * 2 + 6));
    const int t = int(s * 7);
    const int m = int(s * meterSeparator.Size());
    const int k = int(s * (f + 11));

    // The placement decides the other side of each; it keeps its current
    // value meanwhile, since a wave view scales its zoom by the change of its
    // width and a width of 0 would make that infinite.
    verticalRuler.SetTopMargin(r);
    overviewSeparator.SetSize(overviewSeparator.Width(), t);
    mainRuler.SetSize(mainRuler.Width(), r);
    // A collapsed overview takes its ruler with it.
    overviewRuler.SetSize(overviewRuler.Width(), o > 0 ? r : 0);
    verticalRuler.SetSize(v, verticalRuler.Height());
    meterSeparator.SetSize(t, meterSeparator.Height());
    meter.SetSize(m, meter.Height());
    overview.SetSize(overview.Width(), o);
    markersView.SetSize(markersView.Width(), k);
    dragHandle.SetSize(v, k);

    using namespace ViewPlacement;
    V overviewRulerLeaf(&overviewRuler, kFixed), overviewLeaf(&overview, kFixed),
        overviewSeparatorLeaf(&overviewSeparator, kFixed);
    V handleLeaf(&dragHandle, kFixed), verticalRulerLeaf(&verticalRuler, kBoth);
    V markersLeaf(&markersView, kFixed), mainRulerLeaf(&mainRuler, kFixed), mainLeaf(&mainView, kBoth);
    V meterSeparatorLeaf(&meterSeparator, kFixed), meterLeaf(&meter, kFixed);

    // The drag handle and the markers strip have the same height, so the vertical ruler starts
    // level with the main ruler. That is why its top margin equals the main ruler's height: its
    // scale then begins where the main view does.
    Column left(handleLeaf);
    Column leftAll(left, verticalRulerLeaf);
    Column centre(markersLeaf);
    Column centreRuler(centre, mainRulerLeaf);
    Column centreAll(centreRuler, mainLeaf);
    Line line(leftAll);
    Line lineCentre(line, centreAll);
    Line lineSeparator(lineCentre, meterSeparatorLeaf);
    Line lineAll(lineSeparator, meterLeaf);
    Column top(overviewRulerLeaf);
    Column topOverview(top, overviewLeaf);
    Column topSeparator(topOverview, overviewSeparatorLeaf);
    Column root(topSeparator, lineAll);
    root.Place(0, 0, viewWidth, viewHeight);

    // The auto zoomer works with the main view's position and width, so it is told only after the
    // placement has settled them.
    autoZoomer.SetViewWidth(mainView.Width());
    autoZoomer.SetViewX(mainView.X());
    manager.SetEnabled(true);
    manager.SetNeedsDisplay();
}

// First brings the meter's channel width and the ruler font up to date with the settings, laying
// out again only if one of them changed, then marks each view.
void WaveViewEngine::Impl::InvalidateAll(bool redraw)
{
    const double w = meter.ChannelWidth();
    // The scripts' width is unscaled and the meter's is in device pixels: 20 at scale 2 compares
    // as 40.
    const double c = PN::CallGuile<double>("meter-channel-width") * Scale();
    if (w != c) {
        meter.SetChannelWidth(c);
        // The order matters: the new channel width changes the meter's width, the separator takes
        // that over, and Layout then sizes the meter from the separator.
        meterSeparator.SetRequestedSize(int(meter.Width() / Scale()));
        Layout();
    } else if (rulerFontSize != PN::RulerFontSize()) {
        Layout();
    }
    // The earlier state is put back at the end instead of plain true, so a manager that was
    // already disabled stays so.
    const bool enabled = manager.IsEnabled();
    if (!redraw)
        manager.SetEnabled(false);
    mainView.Invalidate();
    overview.Invalidate();
    mainRuler.Invalidate();
    overviewRuler.Invalidate();
    overviewSeparator.SetNeedsDisplay();
    meterSeparator.SetNeedsDisplay();
    verticalRuler.Invalidate();
    meter.Invalidate();
    markersView.Invalidate();
    dragHandle.Invalidate();
    manager.SetEnabled(enabled);
}

bool WaveViewEngine::Impl::AutoZoomActive() const { return autoVerticalZoom.Get() && !*manualVerticalZoom; }

double WaveViewEngine::Impl::AutoZoomTarget(double peak) const
{
    return WaveViewEngine::AutoVerticalZoomTarget(peak, autoVerticalZoomMax.Get());
}

double WaveViewEngine::AutoVerticalZoomTarget(double peak, double maxDb)
{
    // The zoom at which the largest level just reaches full scale: a peak of 0.5 gives 2. The peak
    // must not be 0, which Draw checks before it asks.
    const double target = 1.0 / peak;
    const double limit = std::max(1.0, target * std::pow(10.0, maxDb / 20.0));
    return std::min(target, limit);
}

// One pass: adjusts the automatic zoom, lets the manager draw the views, adds the drop message and
// frame rate on top, then swaps buffers. It does nothing without a host or when no view is marked.
void WaveViewEngine::Impl::Draw()
{
    if (!host || !manager.NeedsDisplay())
        return;
    // The message lies over the views, so they are all drawn afresh beneath it in each pass.
    if (dropHighlight)
        InvalidateAll(true);
    host->UpdateViewport();
    if (host->RequestRedraw())
        return;
    boost::shared_ptr<PN::Painter> painter = host->GetPainter();
    if (!painter)
        return;
    const double scale = host->BackingScaleFactor();
    if (painter->Name() != LastLoggedPainter()) {
        PN_LOG_VERBOSE << "Wave Painter driver information:\n" << painter->DriverInfo();
        PN_LOG_VERBOSE << "Screen scale: " << scale;
        LastLoggedPainter() = painter->Name();
    }

    const double now = PN::NowSeconds();
    if (AutoZoomActive()) {
        const double peak = mainView.MaxPeak();
        if (peak != 0) {
            const double current = mainView.VerticalZoom();
            const double target = AutoZoomTarget(peak);
            // Close enough counts as arrived. Clearing the largest ratio lets the next animation
            // set its own speed.
            if (std::abs(current / target - 1) < kZoomTolerance) {
                largestZoomRatio = 0;
            } else if (!autoVerticalZoomAnimated.Get()) {
                verticalZoom.Set(target);
            } else {
                double ratio = target / current;
                // The distance as a factor of at least 1, the same for zooming in and out. The
                // largest one seen since the last arrival sets the speed, so the animation does
                // not slow down as it nears the target.
                const double r = ratio < 1 ? 1 / ratio : ratio;
                if (largestZoomRatio == 0 || largestZoomRatio < r)
                    largestZoomRatio = r;
                // The step covers the largest ratio in a tenth of a second, whatever its size.
                // From zoom 1 to 4 with 16 ms between passes it is 4 to the power 0.16, about
                // 1.25. A last draw time of 0 gives a step of 1, so the first pass only starts the
                // clock.
                const double step = lastDrawTime != 0 ? std::pow(largestZoomRatio, 10 * (now - lastDrawTime)) : 1.0;
                // Limits the change in both directions; once the remaining ratio is smaller than
                // the step, the zoom lands exactly on the target.
                ratio = std::clamp(ratio, 1 / step, step);
                verticalZoom.Set(current * ratio);
            }
        }
    }

    lastDrawTime = now;
    manager.SetScaleFactor(scale);
    manager.SetPainter(painter.get());
    manager.Draw();

    // Checked again after drawing, since the target may not be reached yet or the peak may have
    // changed. Assigning the value it already has still sends the change signal, which keeps the
    // animation going.
    if (AutoZoomActive()) {
        const double peak = mainView.MaxPeak();
        if (peak != 0 && std::abs(mainView.VerticalZoom() / AutoZoomTarget(peak) - 1) > kZoomTolerance)
            verticalZoom.Set(*verticalZoom);
    }
    if (dropHighlight && viewWidth > 0 && viewHeight > 0)
        DrawDropMessage(*painter, scale);
    if (fps.IsEnabled() && mainView.PrepareGL()) {
        std::ostringstream text;
        text << fps.FPS() << " fps";
        painter->DrawText(text.str(), 10, 10, 12, true, 0, 0, 0);
    }
    // The manager holds a bare pointer, so it is cleared before this pass gives up its share of
    // the painter.
    manager.SetPainter(nullptr);
    painter.reset();

    // Marking views again after they were drawn keeps passes coming, so the frame rate can be
    // measured for the chosen views alone.
    if (fps.IsEnabled()) {
        const OpenGLPrefs& prefs = Preferences::Instance().GetOpenGLPrefs();
        if (prefs.redrawMainView)
            mainView.Invalidate();
        if (prefs.redrawOverview)
            overview.Invalidate();
        if (prefs.redrawRulersAndMeter) {
            mainRuler.Invalidate();
            overviewRuler.Invalidate();
            verticalRuler.Invalidate();
            meter.Invalidate();
            markersView.Invalidate();
            dragHandle.Invalidate();
        }
        if (prefs.redrawSeparators) {
            overviewSeparator.SetNeedsDisplay();
            meterSeparator.SetNeedsDisplay();
        }
    }
    host->SwapBuffers();
    fps.FrameDrawn();
}

void WaveViewEngine::Impl::DrawDropMessage(PN::Painter& painter, double scale)
{
    // The whole canvas, one unit per device pixel, so the image can be centred with plain canvas
    // coordinates.
    painter.SetViewport(0, 0, viewWidth, viewHeight, 0, 0, viewWidth, viewHeight);
    const char* name = scale > 1 ? "/img/dropMsgWin@2x.png" : "/img/dropMsgWin.png";
    const CachedImage& image = CachedImageFile(ProgramDirectory() + name);
    if (image.pixels.empty())
        return;
    // Centred: an image 400 wide on a canvas 1000 wide starts at 300.
    painter.DrawPixels((viewWidth - image.width) / 2, (viewHeight - image.height) / 2, image.width, image.height,
                       image.pixels.data(), true);
}

void WaveViewEngine::Impl::ApplyOpenGLPrefs(const OpenGLPrefs& prefs)
{
    mainRuler.SetTrackScrolling(prefs.trackScrolling);
    overviewRuler.SetTrackScrolling(prefs.trackScrolling);
    mainRuler.SetShowLabels(prefs.rulerLabels);
    overviewRuler.SetShowLabels(prefs.rulerLabels);
    verticalRuler.SetShowLabels(prefs.rulerLabels);
    mainView.SetSmoothLines(prefs.smoothLines);
    overview.SetSmoothLines(prefs.smoothLines);
    // When the counter is switched off, one more pass of the main view is needed to wipe its last
    // text.
    const bool counted = fps.IsEnabled();
    fps.SetEnabled(prefs.showFPS);
    if (counted && !prefs.showFPS)
        mainView.Invalidate();
    mainView.SetDebugColors(prefs.debugColors);
    overview.SetDebugColors(prefs.debugColors);
    mainRuler.SetDebugColors(prefs.debugColors);
    overviewRuler.SetDebugColors(prefs.debugColors);
}

void WaveViewEngine::Impl::OpenGLPrefsChanged(const OpenGLPrefs& prefs)
{
    ApplyOpenGLPrefs(prefs);
    // Before a host is attached the settings are only stored in the views.
    if (host)
        Draw();
}

void WaveViewEngine::Impl::InstallPrefObservers()
{
    // Switching the mode off returns to a zoom of 1. Clearing the draw time matters when it is
    // switched on: after five idle seconds the step would otherwise be so large that the zoom
    // jumped to its target at once.
    autoVerticalZoom.Observe([this] {
        if (!autoVerticalZoom.Get())
            verticalZoom.Set(1.0);
        lastDrawTime = 0;
        mainView.Invalidate();
    });
    autoVerticalZoomAnimated.Observe([this] { mainView.Invalidate(); });
    autoVerticalZoomMax.Observe([this] { mainView.Invalidate(); });
}

// Leaving manual mode hands the zoom back to Draw, with the clock restarted so that the animation
// begins from a still pass. Entering it needs nothing here, as AutoZoomActive then answers false.
void WaveViewEngine::Impl::ManualVerticalZoomChanged(bool manual)
{
    if (manual)
        return;
    lastDrawTime = 0;
    mainView.Invalidate();
}

void WaveViewEngine::Impl::MarkersEdited(int e)
{
    static const char* const kNames[] = {"none", "added", "removed", "moved"};
    // The number indexes the names above; anything outside 0 to 3 is sent under a default name
    // instead of reading past the array.
    const PN::GuileSymbol symbol(e >= 0 && e < 4 ? kNames[e] : "default-guile-symbol");
    const PN::Markers copy = *markers;
    PN::CallGuile("markers-changed", documentNumber, symbol, copy);
}

void WaveViewEngine::Impl::EditMarker(int index)
{
    // Works on a copy: the script receives the remaining markers and the chosen one separately,
    // and the document's own markers are not changed here. An index out of range is ignored.
    PN::Markers others = *markers;
    if (index < 0 || index >= others.Size())
        return;
    const PN::Marker marker = others.At(index);
    others.Remove(index);
    PN::CallGuile("edit-marker", documentNumber, others, marker);
}

void WaveViewEngine::SetViewSize(int width, int height)
{
    Impl& d = *impl_;
    // An unchanged size costs no layout and no redraw.
    if (width == d.viewWidth && height == d.viewHeight)
        return;
    d.viewWidth = width;
    d.viewHeight = height;
    d.overviewSeparator.SetMaximumSize(int(height / d.Scale() - 100));
    d.overviewSeparator.SetSnapSize(100);
    d.Layout();
}

void WaveViewEngine::MarkersEdited(int edition) { impl_->MarkersEdited(edition); }

void WaveViewEngine::EditMarker(int index) { impl_->EditMarker(index); }

void WaveViewEngine::Draw() { impl_->Draw(); }

void WaveViewEngine::InvalidateAll(bool redraw) { impl_->InvalidateAll(redraw); }

void WaveViewEngine::SetDropHighlight(bool on)
{
    // Repeated notices during one drag stop here. A real change draws at once, without waiting for
    // the host's next paint event.
    if (impl_->dropHighlight == on)
        return;
    impl_->dropHighlight = on;
    InvalidateAll(true);
    Draw();
}

void WaveViewEngine::SeparatorMoved()
{
    Impl& d = *impl_;
    // Laid out first, because the meter's channel width reported below follows from its new size.
    // It is divided by the scale, the reverse of what InvalidateAll does when it reads the setting
    // back.
    d.Layout();
    PN::CallGuile("set-overview-height", d.overviewSeparator.Size());
    PN::CallGuile("set-meter-channel-width", d.meter.ChannelWidth() / d.Scale());
}

} // namespace PN
