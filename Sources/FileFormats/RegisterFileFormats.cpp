/*
 * Calls the start-up function of one format module after another in a fixed order, libsndfile's
 * first and FFmpeg's last, then installs the MP4 metadata hooks; it keeps no state of its own.
 */
#include "FileFormats/RegisterFileFormats.h"

#include "FileFormats/AMBIFormat.h"
#include "FileFormats/FFMpegFormat.h"
#include "FileFormats/FLACFormat.h"
#include "FileFormats/LameFormat.h"
#include "FileFormats/MP4MetaData.h"
#include "FileFormats/MPG123Format.h"
#include "FileFormats/SndFileFormat.h"
#include "FileFormats/VorbisFormat.h"
#include "FileFormats/WavPackFormat.h"

namespace PN {

void RegisterFileFormats()
{
    RegisterSndFileFormat();
    RegisterFLACFormat();
    RegisterVorbisFormat();
    RegisterMPG123Format();
    RegisterLameFormat();
    RegisterAMBIFormat();
    RegisterWavPackFormat();
    RegisterFFMpegFormat();
    InstallMP4MetaDataHooks();
}

} // namespace PN
