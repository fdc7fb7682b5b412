#include "WinInterface/ToolbarIcons.h"

#include "Utils/Gui/ImageHandlers.h"
#include "WinInterface/ToolbarBitmapBundle.h"

#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"

#include <wx/colour.h>
#include <wx/image.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace PN {

namespace {

// The image of `bitmap` with every colour value passed through `change`
// (channel 0, 1, 2 and the value); a copy of the input when it has no pixels.
wxBitmap MapColours(const wxBitmap& bitmap, const std::function<double(int, unsigned char)>& change)
{
    if (!bitmap.IsOk())
        return bitmap;
    wxImage image = bitmap.ConvertToImage();
    if (!image.IsOk() || !image.GetData())
        return bitmap;
    // A value's result depends on its channel and itself alone: 768 calls
    // make the table, where every icon's pixels made a call each.
    unsigned char table[3][256];
    for (int channel = 0; channel < 3; ++channel)
        for (int v = 0; v < 256; ++v)
            table[channel][v] = static_cast<unsigned char>(
                std::clamp(std::floor(change(channel, static_cast<unsigned char>(v)) + 0.5), 0.0, 255.0));
    unsigned char* rgb = image.GetData();
    const size_t count = static_cast<size_t>(image.GetWidth()) * image.GetHeight() * 3;
    for (size_t i = 0; i < count; i += 3) {
        rgb[i] = table[0][rgb[i]];
        rgb[i + 1] = table[1][rgb[i + 1]];
        rgb[i + 2] = table[2][rgb[i + 2]];
    }
    wxBitmap result(image, wxBITMAP_SCREEN_DEPTH);
    result.SetScaleFactor(bitmap.GetScaleFactor());
    return result;
}

wxBitmap AsItIs(const wxBitmap& bitmap, const wxColour&) { return bitmap; }

// The bundle of what `look` makes of the icon's bitmaps, each made when
// first needed (but for the normal look's own 1x bitmap). The icons are kept
// to exit, so the name finds the same record then.
wxBitmapBundle Bundle(const std::string& name, const wxBitmap& bitmap1x, wxBitmap (*look)(const wxBitmap&, const wxColour&),
                      const wxColour& colour)
{
    std::function<wxBitmap()> make2x;
    if (!GetToolbarIcon(name).path2x.empty())
        make2x = [name, look, colour] { return look(Bitmap2x(GetToolbarIcon(name)), colour); };
    if (look == &AsItIs || !bitmap1x.IsOk())
        return wxBitmapBundle::FromImpl(new ToolbarBitmapBundleImpl(look(bitmap1x, colour), std::move(make2x)));
    return wxBitmapBundle::FromImpl(new ToolbarBitmapBundleImpl(
        bitmap1x.GetSize(), [bitmap1x, look, colour] { return look(bitmap1x, colour); }, std::move(make2x)));
}

wxBitmap Pressed(const wxBitmap& bitmap, const wxColour&) { return ShadeBitmap(bitmap); }

std::string IconPath(const std::string& name, const char* suffix)
{
    return ProgramDirectory() + "/img/Icons/" + name + suffix + ".png";
}

} // namespace

wxBitmap LoadIconBitmap(const std::string& path)
{
    PN::EnsurePNGHandler();
    wxImage image;
    bool loaded = false;
    {
        wxLogNull quiet; // reported below, in the program's log
        loaded = image.LoadFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG) && image.IsOk();
    }
    if (!loaded) {
        PN_LOG_INFO << "Couldn't load bitmap from " << path;
        return wxBitmap();
    }
    return wxBitmap(image);
}

wxBitmap ShadeBitmap(const wxBitmap& bitmap, double darken, double lighten)
{
    darken = std::clamp(darken, 0.0, 1.0);
    lighten = std::clamp(lighten, 0.0, 1.0);
    return MapColours(bitmap, [&](int, unsigned char v) {
        const double x = v * darken;
        return x + (255 - x) * lighten;
    });
}

wxBitmap TintBitmap(const wxBitmap& bitmap, const wxColour& colour)
{
    const double target[3] = {double(colour.Red()), double(colour.Green()), double(colour.Blue())};
    return MapColours(bitmap, [&](int channel, unsigned char v) {
        const double c = target[channel];
        return c + (v - c) * 0.4;
    });
}

ToolbarIcon& GetToolbarIcon(const std::string& name)
{
    static std::map<std::string, ToolbarIcon>* const icons = new std::map<std::string, ToolbarIcon>; // kept to exit
    ToolbarIcon& icon = (*icons)[name];
    if (icon.loaded)
        return icon;
    icon.loaded = true;
    icon.name = name;
    const wxBitmap bitmap1x = LoadIconBitmap(IconPath(name, ""));
    if (const std::string path2x = IconPath(name, "@2x"); IsRegularFile(path2x))
        icon.path2x = path2x;
    if (!bitmap1x.IsOk() && !Bitmap2x(icon).IsOk())
        return icon;
    icon.bitmap1x = bitmap1x;
    icon.normal = Bundle(name, bitmap1x, &AsItIs, wxColour());
    icon.alternate = Bundle(name, bitmap1x, &Pressed, wxColour());
    return icon;
}

const wxBitmap& Bitmap2x(ToolbarIcon& icon)
{
    if (!icon.read2x) {
        icon.read2x = true;
        if (!icon.path2x.empty())
            icon.bitmap2x = LoadIconBitmap(icon.path2x);
    }
    return icon.bitmap2x;
}

void LoadToolbarBitmaps(const std::string& name, wxBitmapBundle& bundle) { bundle = GetToolbarIcon(name).normal; }

const wxBitmapBundle& DisabledToolbarBitmaps(ToolbarIcon& icon, const wxColour& background)
{
    const uint32_t key = background.Red() + background.Green() * 256u + background.Blue() * 65536u;
    auto it = icon.disabled.find(key);
    if (it == icon.disabled.end())
        it = icon.disabled.emplace(key, Bundle(icon.name, icon.bitmap1x, &TintBitmap, background)).first;
    return it->second;
}

} // namespace PN
