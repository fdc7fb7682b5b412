#include "Corvel/ImageConversions.h"

#include "Corvel/PictureSCM.h"
#include "MetaData/ImageSCM.h"
#include "Utils/GuileUtils/Conversions.h"

#include <wx/image.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace PN {
namespace {

// The option under which a picture made from an image carries its origin.
constexpr const char* kOriginOption = "peltrane-picture-origin";

// Origins by number; numbers are never reused, so a stale number finds
// nothing or an expired image. The whole image is kept, not its pixels only:
// a picture that comes back unchanged keeps the bytes and MIME type it came
// with rather than being encoded again.
struct Origins {
    std::mutex mutex;
    std::map<uint64_t, std::weak_ptr<const Image::Impl>> images; // guarded by mutex
    uint64_t counter = 0;                                         // guarded by mutex
    size_t sweepAt = 64;                                          // guarded by mutex
};

Origins& TheOrigins()
{
    static Origins origins;
    return origins;
}

uint64_t RememberOrigin(const Image& image)
{
    Origins& o = TheOrigins();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (o.images.size() >= o.sweepAt) {
        std::erase_if(o.images, [](const auto& entry) { return entry.second.expired(); });
        o.sweepAt = std::max<size_t>(64, o.images.size() * 2);
    }
    const uint64_t number = ++o.counter;
    o.images.emplace(number, image.Watch());
    return number;
}

Image FindOrigin(const wxImage& picture)
{
    if (!picture.HasOption(kOriginOption))
        return Image();
    const uint64_t number = std::strtoull(picture.GetOption(kOriginOption).utf8_str().data(), nullptr, 10);
    Origins& o = TheOrigins();
    std::lock_guard<std::mutex> lock(o.mutex);
    auto it = o.images.find(number);
    return it == o.images.end() ? Image() : Image::Watched(it->second);
}

// A copy of the picture carries the option too, edited or not: only equal
// pixels count as the origin.
bool SamePixels(const wxImage& picture, const DecodedPicture& decoded)
{
    if (picture.GetWidth() != decoded.width || picture.GetHeight() != decoded.height)
        return false;
    const DecodedPicturePtr pixels = PictureFromWxImage(picture);
    return pixels && pixels->rgba == decoded.rgba;
}

} // namespace

wxImage ToWxImage(const DecodedPicture& decoded)
{
    if (decoded.width <= 0 || decoded.height <= 0 ||
        decoded.rgba.size() != size_t(decoded.width) * size_t(decoded.height) * 4)
        return wxImage();
    wxImage picture(decoded.width, decoded.height, false);
    picture.InitAlpha();
    unsigned char* rgb = picture.GetData();
    unsigned char* alpha = picture.GetAlpha();
    const size_t count = size_t(decoded.width) * size_t(decoded.height);
    for (size_t i = 0; i < count; ++i) {
        rgb[3 * i] = decoded.rgba[4 * i];
        rgb[3 * i + 1] = decoded.rgba[4 * i + 1];
        rgb[3 * i + 2] = decoded.rgba[4 * i + 2];
        alpha[i] = decoded.rgba[4 * i + 3];
    }
    return picture;
}

DecodedPicturePtr PictureFromWxImage(const wxImage& source)
{
    if (!source.IsOk())
        return nullptr;
    wxImage picture = source;
    if (!picture.HasAlpha() && picture.HasMask()) {
        picture = source.Copy();
        picture.InitAlpha();
    }
    auto decoded = std::make_shared<DecodedPicture>();
    decoded->width = picture.GetWidth();
    decoded->height = picture.GetHeight();
    const size_t count = size_t(decoded->width) * size_t(decoded->height);
    decoded->rgba.resize(count * 4);
    const unsigned char* rgb = picture.GetData();
    const unsigned char* alpha = picture.HasAlpha() ? picture.GetAlpha() : nullptr;
    for (size_t i = 0; i < count; ++i) {
        decoded->rgba[4 * i] = rgb[3 * i];
        decoded->rgba[4 * i + 1] = rgb[3 * i + 1];
        decoded->rgba[4 * i + 2] = rgb[3 * i + 2];
        decoded->rgba[4 * i + 3] = alpha ? alpha[i] : 255;
    }
    return decoded;
}

wxImage ToWxImage(const Image& source)
{
    if (source.IsNull())
        return wxImage();
    wxImage picture = ToWxImage(*source.Picture());
    if (picture.IsOk())
        picture.SetOption(kOriginOption, wxString::Format("%llu", (unsigned long long)RememberOrigin(source)));
    return picture;
}

Image ImageFromWxImage(const wxImage& picture)
{
    if (!picture.IsOk())
        return Image();
    const Image origin = FindOrigin(picture);
    if (origin.IsValid() && SamePixels(picture, *origin.Picture()))
        return origin;
    return Image(PictureFromWxImage(picture));
}

void InstallImageSCMConversions()
{
    ImageSCMStore store;
    store.toScheme = [](const Image& source) {
        return ToSCM(std::make_pair(ToWxImage(source), source.CacheFile()));
    };
    store.fromScheme = [](SCM value, unsigned long position, const char* caller) {
        return ImageFromWxImage(FromSCM<wxImage>(value, position, caller));
    };
    SetImageSCMStore(std::move(store));
}

} // namespace PN
