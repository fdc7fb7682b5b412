#pragma once
// Turning 8-bit picture planes and planar 4:2:0 frames by quarter turns, for
// exports that bake a movie's display rotation into its pictures.

#include <cstdint>

struct AVFrame;

namespace PN {

// Each turns a plane of `width` × `height` source bytes; the result is
// height × width for the quarter turns.
void RotatePlaneCounterClockwise(uint8_t* destination, int destinationLineSize, const uint8_t* source,
                                 int sourceLineSize, int width, int height);
void RotatePlaneClockwise(uint8_t* destination, int destinationLineSize, const uint8_t* source, int sourceLineSize,
                          int width, int height);
void RotatePlane180(uint8_t* destination, int destinationLineSize, const uint8_t* source, int sourceLineSize,
                    int width, int height);

// The three planes of a planar 4:2:0 `source` into `destination` (already
// allocated at the turned size): 1 counter-clockwise, 2 half turn, 3
// clockwise; anything else copies nothing.
void RotateFramePlanes(AVFrame* destination, const AVFrame* source, int quarterTurns);

} // namespace PN
