/*
 * Answers bitmap requests from a normal and a double-size source, plus a list of scaled copies.
 * The default size is the base for scaled sizes and the height up to which the normal bitmap is
 * preferred. GetBitmap searches the copies, then picks a source, running its maker if needed, and
 * scales only when the sizes differ.
 */
#include "WinInterface/ToolbarBitmapBundle.h"

#include <wx/image.h>

#include <cmath>

namespace PN {

ToolbarBitmapBundleImpl::ToolbarBitmapBundleImpl(const wxBitmap& bitmap1x, const wxBitmap& bitmap2x)
    : ToolbarBitmapBundleImpl(bitmap1x, bitmap2x.IsOk() ? std::function<wxBitmap()>([bitmap2x] { return bitmap2x; })
                                                        : std::function<wxBitmap()>())
{
}

ToolbarBitmapBundleImpl::ToolbarBitmapBundleImpl(const wxBitmap& bitmap1x, std::function<wxBitmap()> make2x)
    : bitmap1x_(bitmap1x), make2x_(std::move(make2x))
{
    // Without a normal bitmap the sizes come from the other one.
    if (!bitmap1x_.IsOk())
        Bitmap2x();
    // A lone 48x48 double bitmap gives a default of 24x24; an odd side of 49 also gives 24.
    if (bitmap1x_.IsOk())
        defaultSize_ = bitmap1x_.GetSize();
    else if (bitmap2x_.IsOk())
        defaultSize_ = wxSize(bitmap2x_.GetWidth() / 2, bitmap2x_.GetHeight() / 2);
    else
        defaultSize_ = wxSize(0, 0);
}

ToolbarBitmapBundleImpl::ToolbarBitmapBundleImpl(const wxSize& size, std::function<wxBitmap()> make1x,
                                                 std::function<wxBitmap()> make2x)
    : make1x_(std::move(make1x)), make2x_(std::move(make2x)), defaultSize_(size)
{
}

wxSize ToolbarBitmapBundleImpl::GetPreferredBitmapSizeAtScale(double scale) const
{
    return wxSize(static_cast<int>(std::lround(defaultSize_.x * scale)),
                  static_cast<int>(std::lround(defaultSize_.y * scale)));
}

const wxBitmap& ToolbarBitmapBundleImpl::Bitmap1x()
{
    // Dropping the maker marks the bitmap as made: an invalid result is not tried again, and
    // whatever the maker captured is released.
    if (make1x_) {
        bitmap1x_ = make1x_();
        make1x_ = nullptr;
    }
    return bitmap1x_;
}

const wxBitmap& ToolbarBitmapBundleImpl::Bitmap2x()
{
    if (make2x_) {
        bitmap2x_ = make2x_();
        make2x_ = nullptr;
    }
    return bitmap2x_;
}

wxBitmap ToolbarBitmapBundleImpl::GetBitmap(const wxSize& size)
{
    for (const wxBitmap& bitmap : scaled_)
        if (bitmap.GetSize() == size)
            return bitmap;
    // Height alone decides. With a 24x24 default, 20x20 shrinks the normal bitmap without running
    // the 2x maker, while 36x36 scales down a valid double one.
    const bool use1x = Bitmap1x().IsOk() && (size.y <= defaultSize_.y || !Bitmap2x().IsOk());
    const wxBitmap& source = use1x ? bitmap1x_ : bitmap2x_;
    if (!source.IsOk())
        return wxBitmap();
    if (source.GetSize() == size)
        return source;
    // wxImage::Scale needs positive sides.
    if (size.x <= 0 || size.y <= 0)
        return wxBitmap();
    const wxImage image = source.ConvertToImage().Scale(size.x, size.y, wxIMAGE_QUALITY_BICUBIC);
    scaled_.push_back(wxBitmap(image, wxBITMAP_SCREEN_DEPTH));
    return scaled_.back();
}

} // namespace PN
