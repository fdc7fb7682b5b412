#pragma once
// Decoded RGB pictures as wxImages, without wx's or FFmpeg's headers here.

class wxImage;
struct AVFrame;

namespace PN {

// Replaces `image` by a copy of the frame's packed RGB24 rows (line size
// exactly 3 × width, as the frame extractor fills it).
void ImageFromRGBFrame(wxImage& image, const AVFrame* frame);

// The image when it holds pixels, else null.
wxImage* ImageOrNull(wxImage* image);

} // namespace PN
