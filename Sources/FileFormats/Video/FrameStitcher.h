#pragma once
// Writing an edited movie's picture without re-encoding all of it: the plan
// cuts the output into runs of consecutive source frames, copying the
// compressed packets of runs that begin at a usable key frame and re-encoding
// the frames in between; the stitcher walks the plan.

#include "FileFormats/Video/VideoExporter.h"

#include <boost/function.hpp>

#include <vector>

struct AVFrame;
struct AVPacket;
struct AVStream;

namespace PN {

class VideoFrameExtractor;

struct StitchSegment {
    int outputStart = 0; // output frames before this segment
    int sourceFirst = 0; // source frames [first, end), display order
    int sourceEnd = 0;
    bool reEncode = false;
    // One output time in seconds per source frame, only in plans made from a frame map.
    std::vector<double> times;
};

class StitchPlan {
public:
    // From the frame map when `useFrameMap` is set and the map is not empty,
    // otherwise from the time map over `outputFrameCount` frames at `fps`.
    StitchPlan(VideoFrameExtractor& extractor, int outputFrameCount, const VideoTimeMap& timeMap, double fps,
               bool useFrameMap, const VideoFrameMap& frameMap, bool canCopy);

    // The source frames of the copy segments and of the re-encode segments.
    void CountFrames(int& copied, int& reEncoded) const;

    VideoFrameExtractor& extractor;
    std::vector<StitchSegment> segments;
    bool useFrameMap;
    bool canCopy;
    double fps;

private:
    // Splits the run [first, end) into copy and re-encode segments.
    void AddRun(int first, int end, int& outputCount, const std::vector<double>& times);
};

using StitchFrameSink = boost::function<void(AVFrame*)>;
using StitchPacketSink = boost::function<void(AVPacket*, int parameterSet)>;
using StitchProgress = boost::function<void(int outputFrame)>;

// Writes the plan's video: re-encoded frames go to `frames` (null asks for a
// flush before copied packets follow), copied packets with their new time
// stamps to `packets`; `progress` hears each output frame reached.
void FrameStitcher(StitchPlan& plan, const AVStream* output, const StitchFrameSink& frames,
                   const StitchPacketSink& packets, const StitchProgress& progress);

} // namespace PN
