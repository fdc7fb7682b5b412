/*
 * Rotates the three 8-bit planes of a picture in quarter turns, copying from a source frame into a
 * separate destination. RotateFramePlanes picks one routine and runs it on the full-size first
 * plane and the two half-size ones. The destination must already have its buffers, with width and
 * height swapped for one or three turns.
 */
#include "FileFormats/Video/FrameRotation.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace PN {

// Width and height are the source's. Destination row i is source column width - 1 - i, read
// downwards: the rows "abc" and "def" become "cf", "be" and "ad".
void RotatePlaneCounterClockwise(uint8_t* destination, int destinationLineSize, const uint8_t* source,
                                 int sourceLineSize, int width, int height)
{
    for (int i = 0; i < width; ++i) {
        uint8_t* row = destination + static_cast<ptrdiff_t>(i) * destinationLineSize;
        const int column = width - 1 - i;
        for (int j = 0; j < height; ++j)
            row[j] = source[static_cast<ptrdiff_t>(j) * sourceLineSize + column];
    }
}

// Each destination row is a source column read upwards: "abc" over "def" becomes "da", "eb" and
// "fc".
void RotatePlaneClockwise(uint8_t* destination, int destinationLineSize, const uint8_t* source, int sourceLineSize,
                          int width, int height)
{
    for (int i = 0; i < width; ++i) {
        uint8_t* row = destination + static_cast<ptrdiff_t>(i) * destinationLineSize;
        for (int j = 0; j < height; ++j)
            row[j] = source[static_cast<ptrdiff_t>(height - 1 - j) * sourceLineSize + i];
    }
}

void RotatePlane180(uint8_t* destination, int destinationLineSize, const uint8_t* source, int sourceLineSize,
                    int width, int height)
{
    for (int i = 0; i < height; ++i) {
        // Line sizes are in bytes and may exceed the width because of padding. Widening before the
        // multiplication keeps large offsets from overflowing int.
        uint8_t* row = destination + static_cast<ptrdiff_t>(i) * destinationLineSize;
        const uint8_t* from = source + static_cast<ptrdiff_t>(height - 1 - i) * sourceLineSize;
        for (int j = 0; j < width; ++j)
            row[j] = from[width - 1 - j];
    }
}

void RotateFramePlanes(AVFrame* destination, const AVFrame* source, int quarterTurns)
{
    using Rotation = void (*)(uint8_t*, int, const uint8_t*, int, int, int);
    Rotation rotate = nullptr;
    // Turns count counter-clockwise, so three of them make one clockwise turn. Any other value, 0
    // included, leaves the destination untouched.
    switch (quarterTurns) {
    case 1:
        rotate = RotatePlaneCounterClockwise;
        break;
    case 2:
        rotate = RotatePlane180;
        break;
    case 3:
        rotate = RotatePlaneClockwise;
        break;
    default:
        return;
    }
    for (int plane = 0; plane < 3; ++plane) {
        // A 1920x1080 picture has second and third planes of 960x540.
        const int width = plane == 0 ? source->width : source->width / 2;
        const int height = plane == 0 ? source->height : source->height / 2;
        rotate(destination->data[plane], destination->linesize[plane], source->data[plane], source->linesize[plane],
               width, height);
    }
}

} // namespace PN
