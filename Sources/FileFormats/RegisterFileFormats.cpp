#include "FileFormats/RegisterFileFormats.h"

#include "FileFormats/AMBIFormat.h"
#include "FileFormats/LameFormat.h"
#include "FileFormats/MPG123Format.h"
#include "FileFormats/SndFileFormat.h"
#include "FileFormats/WavPackFormat.h"

namespace PN {

void RegisterFileFormats()
{
    RegisterSndFileFormat();
    RegisterMPG123Format();
    RegisterLameFormat();
    RegisterAMBIFormat();
    RegisterWavPackFormat();
}

} // namespace PN
