#include "FileFormats/Video/RGBImage.h"

#include <cstdlib>
#include <cstring>

#include <wx/image.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace PN {

void ImageFromRGBFrame(wxImage& image, const AVFrame* frame)
{
    const size_t bytes = static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) * 3;
    // wxImage frees its pixels with free().
    auto* pixels = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    if (!pixels)
        throw std::bad_alloc();
    std::memcpy(pixels, frame->data[0], bytes);
    image = wxImage(frame->width, frame->height, pixels, false);
}

wxImage* ImageOrNull(wxImage* image)
{
    return image && image->IsOk() ? image : nullptr;
}

} // namespace PN
