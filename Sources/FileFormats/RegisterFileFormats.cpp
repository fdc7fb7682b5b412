#include "FileFormats/RegisterFileFormats.h"

#include "FileFormats/FFMpegFormat.h"
#include "FileFormats/FLACFormat.h"
#include "FileFormats/MP4MetaData.h"
#include "FileFormats/SndFileFormat.h"
#include "FileFormats/VorbisFormat.h"

namespace PN {

void RegisterFileFormats()
{
    RegisterSndFileFormat();
    RegisterFLACFormat();
    RegisterVorbisFormat();
    RegisterFFMpegFormat();
    InstallMP4MetaDataHooks();
}

} // namespace PN
