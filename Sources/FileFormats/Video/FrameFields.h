#pragma once
// Frame fields whose names changed after FFmpeg 5.1, for .cpp files only (it
// includes FFmpeg's headers): the key-frame flag and the frame's duration.

extern "C" {
#include <libavutil/frame.h>
}

namespace PN {

inline bool IsKeyFrame(const AVFrame* frame)
{
#ifdef AV_FRAME_FLAG_KEY
    return (frame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
    return frame->key_frame != 0;
#endif
}

// A frame handed on to an encoder, which then chooses the key frames itself.
inline void ClearPictureType(AVFrame* frame)
{
#ifdef AV_FRAME_FLAG_KEY
    frame->flags &= ~AV_FRAME_FLAG_KEY;
#else
    frame->key_frame = 0;
#endif
    frame->pict_type = AV_PICTURE_TYPE_NONE;
}

inline int64_t FrameDuration(const AVFrame* frame)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 2, 100)
    return frame->duration;
#else
    return frame->pkt_duration;
#endif
}

inline void SetFrameDuration(AVFrame* frame, int64_t duration)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 2, 100)
    frame->duration = duration;
#else
    frame->pkt_duration = duration;
#endif
}

} // namespace PN
