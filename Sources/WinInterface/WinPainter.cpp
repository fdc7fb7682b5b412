/*
 * Turns drawing calls in view coordinates into pixels by two routes over one memory DC: the
 * graphics context takes line strips, discs, gradients, polygons and bitmaps, the DC takes plain
 * lines, solid rectangles and text. SetViewport has to come before the drawing, since it gives the
 * context its upward y axis and stores the offsets with which Map turns the same coordinates into
 * DC pixels. Pens, brushes and the gradient flag stay set from call to call. Without a context the
 * shapes that need one are skipped, while DC drawing goes on.
 */
#include "WinInterface/WinPainter.h"

#include "Utils/Gui/FontPixelHeight.h"
#include "Utils/Gui/ImageHandlers.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/log.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

namespace PN {

namespace {

// For example, 0.5 gives 127 (127.5 cut off), and 1.2 gives 255.
unsigned char Component(float v)
{
    // Truncated like the 8-bit conversion of the OpenGL painter; out-of-range values clamp.
    return static_cast<unsigned char>(std::clamp(v, 0.0f, 1.0f) * 255.0f);
}

wxColour Colour(float r, float g, float b, float a = 1.0f)
{
    return wxColour(Component(r), Component(g), Component(b), Component(a));
}

} // namespace

// The DC is declared before the context made on it, so even the default order of destruction would
// take the context first.
struct WinPainter::Impl {
    std::unique_ptr<wxMemoryDC> memoryDC;
    wxDC* dc = nullptr;
    std::unique_ptr<wxGraphicsContext> gc;
    // While set, AddLine fills vertical lines with the context's current brush instead of drawing
    // them with the pen.
    bool gradient = false;
    // Points of the line strip not drawn yet, in view coordinates.
    std::vector<wxPoint2DDouble> strip;
    // The view's offset from the bottom-left corner of the drawing area. With a height of 400 and
    // viewY 50, Map puts y = 100 on pixel row 400 - 150 = 250.
    int viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    int height = 0;
    // A map's elements stay where they are when others are added, so the references LoadImage
    // returns last as long as the cache.
    std::map<std::string, wxBitmap> images;

    // DC drawing: view coordinates to bitmap pixels.
    wxPoint Map(int x, int y) const { return wxPoint(x + viewX, height - (y + viewY)); }

    // Leaves the points in place: the callers decide which of them the next run still needs. A
    // single point makes no segment and draws nothing.
    void Stroke()
    {
        if (gc && strip.size() >= 2)
            gc->StrokeLines(strip.size(), strip.data());
    }

    // The DC and the context draw through one Cairo context: DC drawing
    // happens with the context's view transform set aside (the clip, kept in
    // device space, still applies).
    class DeviceSpace {
    public:
        explicit DeviceSpace(wxGraphicsContext* context) : gc_(context)
        {
            if (gc_) {
                gc_->PushState();
                // A new matrix is the identity. Map has already turned y round, and the view
                // transform would turn it a second time.
                gc_->SetTransform(gc_->CreateMatrix());
            }
        }
        ~DeviceSpace()
        {
            if (gc_)
                gc_->PopState();
        }
        // A copy would pop the saved state twice.
        DeviceSpace(const DeviceSpace&) = delete;
        DeviceSpace& operator=(const DeviceSpace&) = delete;

    private:
        wxGraphicsContext* gc_;
    };

    // Both routes get the pen, because strips are stroked by the context and plain lines by the
    // DC.
    void SetPen(const wxColour& colour)
    {
        const wxPen pen(colour, 1, wxPENSTYLE_SOLID);
        if (gc)
            gc->SetPen(pen);
        dc->SetPen(pen);
    }
};

WinPainter::WinPainter(wxBitmap& target, int height) : impl_(std::make_unique<Impl>())
{
    impl_->memoryDC = std::make_unique<wxMemoryDC>(target);
    impl_->dc = impl_->memoryDC.get();
    impl_->gc.reset(wxGraphicsContext::Create(*impl_->memoryDC));
    impl_->height = height;
}

WinPainter::~WinPainter()
{
    // The context first: deleting it completes its drawing into the bitmap.
    impl_->gc.reset();
    impl_->images.clear();
    impl_->strip.clear();
    // The bitmap is released from the DC before the DC goes, so the caller can use it elsewhere.
    impl_->memoryDC->SelectObject(wxNullBitmap);
    impl_->memoryDC.reset();
}

// The point is the centre and size the diameter: size 10 at (50, 50) fills the box from 45 to 55.
// Both pens are left transparent, so a colour must be set before the next line is drawn.
void WinPainter::FillDisc(float x, float y, float r, float g, float b, float size)
{
    const wxBrush brush(Colour(r, g, b));
    impl_->dc->SetBrush(brush);
    impl_->dc->SetPen(*wxTRANSPARENT_PEN);
    if (!impl_->gc)
        return;
    impl_->gc->SetBrush(brush);
    impl_->gc->SetPen(*wxTRANSPARENT_PEN);
    impl_->gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    impl_->gc->DrawEllipse(x - size / 2, y - size / 2, size, size);
    impl_->gc->SetAntialiasMode(wxANTIALIAS_NONE);
}

void WinPainter::SetLineColor(float r, float g, float b)
{
    // One pen serves a whole StrokeLines call, so the points gathered under the old colour are
    // drawn before it changes. After points A, B and C, the strip is stroked and C alone remains.
    // A lone point is simply kept.
    if (impl_->strip.size() >= 2) {
        impl_->Stroke();
        // The next colour run starts where this one ended.
        impl_->strip.erase(impl_->strip.begin(), impl_->strip.end() - 1);
    }
    impl_->SetPen(Colour(r, g, b));
}

void WinPainter::AddLinePoint(float x, float y) { impl_->strip.emplace_back(x, y); }

void WinPainter::StrokeLineStrip()
{
    if (impl_->gc) {
        impl_->gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
        impl_->Stroke();
        impl_->gc->SetAntialiasMode(wxANTIALIAS_NONE);
    }
    // Emptied even without a context; otherwise the next strip would be joined to this one.
    impl_->strip.clear();
}

void WinPainter::SetColor(float r, float g, float b)
{
    // Without this, vertical lines would go on taking the last gradient brush.
    impl_->gradient = false;
    impl_->SetPen(Colour(r, g, b));
}

// The gradient runs along y only and is fixed in view coordinates, not to a line's own ends, so
// lines of different lengths share it. With y0 = 0 and y1 = 100, colour 1 lies at 50, colour 2 at
// 0 and 100, and an even mix at 25.
void WinPainter::SetGradientColor(float r1, float g1, float b1, float r2, float g2, float b2, float, float y0, float,
                                  float y1)
{
    if (r1 == r2 && g1 == g2 && b1 == b2)
        SetColor(r1, g1, b1);
    impl_->gradient = true;
    if (!impl_->gc)
        return;
    impl_->gc->SetPen(wxNullGraphicsPen);
    // Colour 2 at both ends and colour 1 on the middle line, spelt out as
    // three stops: the renderer pads a gradient beyond its ends rather than
    // mirroring it.
    wxGraphicsGradientStops stops(Colour(r2, g2, b2), Colour(r2, g2, b2));
    stops.Add(Colour(r1, g1, b1), 0.5f);
    impl_->gc->SetBrush(impl_->gc->CreateLinearGradientBrush(0, y0, 0, y1, stops));
}

void WinPainter::AddLine(int x0, int y0, int x1, int y1)
{
    // A gradient brush fills areas, so a vertical line becomes a rectangle one unit wide. Lines in
    // other directions use the DC's pen even in gradient mode.
    if (impl_->gradient && x0 == x1 && impl_->gc) {
        impl_->gc->SetPen(wxNullGraphicsPen);
        impl_->gc->DrawRectangle(x0, y0, 1, y1 - y0);
        return;
    }
    Impl::DeviceSpace device(impl_->gc.get());
    impl_->dc->DrawLine(impl_->Map(x0, y0), impl_->Map(x1, y1));
}

void WinPainter::FillRect(float r, float g, float b, int x0, int y0, int x1, int y1)
{
    const wxColour colour = Colour(r, g, b);
    impl_->dc->SetBrush(wxBrush(colour));
    impl_->dc->SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
    // Either pair of opposite corners describes the same rectangle.
    const int left = std::min(x0, x1), bottom = std::min(y0, y1);
    const int width = std::abs(x1 - x0), height = std::abs(y1 - y0);
    // An empty rectangle draws nothing, yet the DC's pen and brush have already taken the colour.
    if (width == 0 || height == 0)
        return;
    Impl::DeviceSpace device(impl_->gc.get());
    // The DC wants the top-left corner, which in view coordinates is the upper y. With a height of
    // 400 and no view offset, y from 10 to 30 starts at row 370 and is 20 rows high.
    impl_->dc->DrawRectangle(impl_->Map(left, bottom + height), wxSize(width, height));
}

void WinPainter::FillRectAlpha(float r, float g, float b, float a, int x0, int y0, int x1, int y1)
{
    if (!impl_->gc)
        return;
    impl_->gc->SetBrush(wxBrush(Colour(r, g, b, a)));
    impl_->gc->SetPen(*wxTRANSPARENT_PEN);
    impl_->gc->DrawRectangle(x0, y0, x1 - x0, y1 - y0);
}

// The alpha values are ignored and both colours are opaque. Colour 1 lies on y0, which is the
// lower edge when y0 is less than y1.
void WinPainter::FillVerticalGradient(float r1, float g1, float b1, float, float r2, float g2, float b2, float, int x0,
                                      int y0, int x1, int y1)
{
    if (!impl_->gc)
        return;
    impl_->gc->SetBrush(impl_->gc->CreateLinearGradientBrush(0, y0, 0, y1, Colour(r1, g1, b1), Colour(r2, g2, b2)));
    impl_->gc->SetPen(*wxTRANSPARENT_PEN);
    impl_->gc->DrawRectangle(x0, y0, x1 - x0, y1 - y0);
}

void WinPainter::FillHorizontalGradient(float r1, float g1, float b1, float, float r2, float g2, float b2, float,
                                        int x0, int y0, int x1, int y1)
{
    if (!impl_->gc)
        return;
    impl_->gc->SetBrush(impl_->gc->CreateLinearGradientBrush(x0, 0, x1, 0, Colour(r1, g1, b1), Colour(r2, g2, b2)));
    impl_->gc->SetPen(*wxTRANSPARENT_PEN);
    impl_->gc->DrawRectangle(x0, y0, x1 - x0, y1 - y0);
}

// Reads count pairs of x and y, so the array must hold 2 * count floats.
void WinPainter::DrawPolygon(const float* points, int count, float sr, float sg, float sb, float sa, float fr,
                             float fg, float fb, float fa)
{
    if (!impl_->gc || count < 1)
        return;
    wxGraphicsPath path = impl_->gc->CreatePath();
    path.MoveToPoint(points[0], points[1]);
    for (int i = 1; i < count; ++i)
        path.AddLineToPoint(points[2 * i], points[2 * i + 1]);
    path.CloseSubpath();
    impl_->gc->SetBrush(wxBrush(Colour(fr, fg, fb, fa)));
    impl_->gc->SetPen(wxPen(Colour(sr, sg, sb, sa), 1, wxPENSTYLE_SOLID));
    // Filled before it is stroked, so the outline stays on top. By the odd-even rule, an area the
    // outline encloses twice is left open.
    impl_->gc->FillPath(path, wxODDEVEN_RULE);
    impl_->gc->StrokePath(path);
}

// Sets the font just as DrawText does, so the width is that of the text as drawn with the same
// size. It needs no context.
int WinPainter::TextWidth(const std::string& text, int size)
{
    SetFontPixelHeight(*impl_->dc, size);
    return impl_->dc->GetTextExtent(wxString::FromUTF8(text.c_str())).GetWidth();
}

void WinPainter::DrawText(const std::string& text, int x, int y, int size, bool, float r, float g, float b)
{
    SetFontPixelHeight(*impl_->dc, size);
    impl_->dc->SetTextForeground(Colour(r, g, b));
    const int cell = FontPixelHeight(*impl_->dc);
    Impl::DeviceSpace device(impl_->gc.get());
    // The DC places text by its top-left corner, hence the added cell height. With a height of
    // 400, no view offset, y = 20 and a cell of 14, the text starts at row 366 and ends at 380.
    impl_->dc->DrawText(wxString::FromUTF8(text.c_str()), impl_->Map(x, y + cell));
}

void WinPainter::DrawPixels(int x, int y, int w, int h, const uint8_t* rgba, bool flip)
{
    // Widened before multiplying: 50000 × 50000 would overflow an int.
    const long long count = static_cast<long long>(w) * h;
    if (count < 0)
        throw std::length_error("WinPainter::DrawPixels: negative pixel count");
    if (count == 0 || !impl_->gc)
        return;
    // wxImage keeps colour and alpha in separate arrays, so the interleaved pixels are split.
    std::vector<unsigned char> rgb(static_cast<size_t>(count) * 3), alpha(static_cast<size_t>(count));
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        rgb[3 * i] = rgba[4 * i];
        rgb[3 * i + 1] = rgba[4 * i + 1];
        rgb[3 * i + 2] = rgba[4 * i + 2];
        alpha[i] = rgba[4 * i + 3];
    }
    // The last argument leaves the arrays in our hands: the image only points into the vectors,
    // which must outlive it.
    wxImage image(w, h, rgb.data(), alpha.data(), true);
    if (flip)
        image = image.Mirror(false);
    // The context's y runs upwards: the image's first row lands on y.
    impl_->gc->DrawBitmap(wxBitmap(image), x, y, w, h);
}

const wxBitmap& WinPainter::LoadImage(const std::string& name)
{
    auto it = impl_->images.find(name);
    if (it != impl_->images.end())
        return it->second;
    const std::string path = ProgramDirectory() + "/img/Icons/" + name + ".png";
    PN::EnsurePNGHandler();
    wxImage image;
    bool loaded = false;
    {
        wxLogNull quiet; // reported below, once
        loaded = image.LoadFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG) && image.IsOk();
    }
    if (!loaded)
        PN_LOG_ERROR << "Failed loading image " << path;
    // A failed name stays in the cache, so it is reported once per painter.
    return impl_->images.emplace(name, loaded ? wxBitmap(image.Mirror(false)) : wxBitmap()).first->second;
}

// Loads the image if it is not cached yet; one that cannot be read measures 0 × 0.
void WinPainter::GetImageSize(const std::string& name, int* w, int* h)
{
    const wxBitmap& bitmap = LoadImage(name);
    *w = bitmap.IsOk() ? bitmap.GetWidth() : 0;
    *h = bitmap.IsOk() ? bitmap.GetHeight() : 0;
}

// The point is the image's bottom-left corner.
void WinPainter::DrawImage(const std::string& name, float x, float y)
{
    const wxBitmap& bitmap = LoadImage(name);
    if (bitmap.IsOk() && impl_->gc)
        impl_->gc->DrawBitmap(bitmap, x, y, bitmap.GetWidth(), bitmap.GetHeight());
}

// The clip rectangle is given relative to the view. The offsets are stored even without a context,
// since Map needs them for the DC.
void WinPainter::SetViewport(int vx, int vy, int vw, int vh, int cx, int cy, int cw, int ch)
{
    impl_->viewX = vx;
    impl_->viewY = vy;
    impl_->viewWidth = vw;
    impl_->viewHeight = vh;
    if (!impl_->gc)
        return;
    // A new clip is intersected with the one in force, so the old one goes first.
    impl_->dc->DestroyClippingRegion();
    impl_->dc->SetClippingRegion(cx + vx, impl_->height - (vy + cy + ch), cw, ch);
    wxGraphicsContext& gc = *impl_->gc;
    // Back to the identity, or this view's transform would be added to the last one's.
    gc.SetTransform(gc.CreateMatrix());
    gc.ResetClip();
    // These steps must agree with Map, and their order matters. With a height of 400 and vy = 50,
    // y = 100 becomes 150, then -150, then row 250.
    gc.Translate(0, impl_->height);
    gc.Scale(1, -1);
    gc.Translate(vx, vy);
    gc.Clip(cx, cy, cw, ch);
}

} // namespace PN
