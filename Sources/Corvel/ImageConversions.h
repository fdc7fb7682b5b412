#pragma once
// The program's images (MetaData/Image.h) as the toolkit's pictures, and so
// as the scripts' image objects through the image store.
//
// A picture made from an image remembers it: when the same pixels come back
// (from the scripts, say) while the image still exists, they come back as
// that image, with its bytes and MIME type, so it is neither taken for a
// changed one nor encoded again.

#include "MetaData/Image.h"

class wxImage;

namespace PN {

// An empty picture for an image without one.
wxImage ToWxImage(const Image& picture);
// An empty image for an invalid picture; pixels that left as an image that
// still exists come back as that image.
Image ImageFromWxImage(const wxImage& picture);

// Pixels only (alpha 255 where the picture has none; masked pixels are
// transparent).
wxImage ToWxImage(const DecodedPicture& picture);
DecodedPicturePtr PictureFromWxImage(const wxImage& picture);

// Makes the program's images cross to the scripts through the image store.
// Calling it again changes nothing.
void InstallImageSCMConversions();

} // namespace PN
