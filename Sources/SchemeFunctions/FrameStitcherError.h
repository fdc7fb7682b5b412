#pragma once
// The process's last frame-stitcher message: what the last movie export that
// could not stitch its picture said about it. A saving task's worker writes
// it while the scripts may read it on the main thread, so it is kept under a
// lock and handed out as a copy.

#include <string>

namespace PN {

std::string LastFrameStitcherError();
// An empty text leaves the last message in place: only an export with
// something to say replaces it.
void RecordFrameStitcherError(const std::string& text);
void ClearLastFrameStitcherError();

} // namespace PN
