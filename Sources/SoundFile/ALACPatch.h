#pragma once
// The sample size of an ALAC track, which the MP4 writer leaves at 16.

#include <string>

namespace PN {

// Sets the sample-size field of every "alac" sample entry under
// moov/trak/mdia/minf/stbl/stsd to `bitDepth` where it reads 16, in place.
// Boxes are walked within their parents' bounds (64-bit sizes and sizes of 0,
// "to the end", included); a malformed box ends the walk. True when a field
// was changed; failures are logged and leave the file as it was.
bool PatchALACBitDepth(const std::string& path, int bitDepth);
// The same through a descriptor (an export's claimed temporary file).
bool PatchALACBitDepth(int fd, const std::string& name, int bitDepth);

} // namespace PN
