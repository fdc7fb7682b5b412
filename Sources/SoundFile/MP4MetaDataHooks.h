#pragma once
// The tags and chapters of MP4-family files are read and written by the MP4
// tag functions, which this layer does not link; start-up installs them here.
// Without a reader an MP4 file keeps what its decoder read; without a writer
// an MP4 export that carries tags or markers fails rather than drop them.

#include "MetaData/MetaData.h"
#include "Utils/Range.h"

#include <functional>
#include <string>

namespace PN {

// The metadata of the file, its chapters as markers at frame positions for the rate.
using MP4MetaDataReader = std::function<MetaData(const std::string& path, double frameRate)>;
// Writes tags and chapters into a finished file, in place through `fd` (an
// export's claimed temporary file, never reopened by `name`); throws
// std::runtime_error on failure.
using MP4MetaDataWriter = std::function<void(int fd, const std::string& name, const MetaData& metadata,
                                             double frameRate, SampleTime frameCount)>;

void SetMP4MetaDataReader(MP4MetaDataReader reader);
void SetMP4MetaDataWriter(MP4MetaDataWriter writer);
// Copies of the installed functions (empty when none is installed).
MP4MetaDataReader InstalledMP4MetaDataReader();
MP4MetaDataWriter InstalledMP4MetaDataWriter();

} // namespace PN
