#include "WinInterface/ToolbarBitmapBundle.h"

#include <wx/image.h>

#include <cmath>

namespace PN {

ToolbarBitmapBundleImpl::ToolbarBitmapBundleImpl(const wxBitmap& bitmap1x, const wxBitmap& bitmap2x)
    : bitmap1x_(bitmap1x), bitmap2x_(bitmap2x)
{
    if (bitmap1x_.IsOk())
        defaultSize_ = bitmap1x_.GetSize();
    else if (bitmap2x_.IsOk())
        defaultSize_ = wxSize(bitmap2x_.GetWidth() / 2, bitmap2x_.GetHeight() / 2);
    else
        defaultSize_ = wxSize(0, 0);
}

wxSize ToolbarBitmapBundleImpl::GetPreferredBitmapSizeAtScale(double scale) const
{
    return wxSize(static_cast<int>(std::lround(defaultSize_.x * scale)),
                  static_cast<int>(std::lround(defaultSize_.y * scale)));
}

wxBitmap ToolbarBitmapBundleImpl::GetBitmap(const wxSize& size)
{
    for (const wxBitmap& bitmap : scaled_)
        if (bitmap.GetSize() == size)
            return bitmap;
    const bool use1x = bitmap1x_.IsOk() && (!bitmap2x_.IsOk() || size.y <= defaultSize_.y);
    const wxBitmap& source = use1x ? bitmap1x_ : bitmap2x_;
    if (!source.IsOk())
        return wxBitmap();
    if (source.GetSize() == size)
        return source;
    if (size.x <= 0 || size.y <= 0)
        return wxBitmap();
    const wxImage image = source.ConvertToImage().Scale(size.x, size.y, wxIMAGE_QUALITY_BICUBIC);
    scaled_.push_back(wxBitmap(image, wxBITMAP_SCREEN_DEPTH));
    return scaled_.back();
}

} // namespace PN
