#include "FileFormats/RegisterFileFormats.h"

#include "FileFormats/SndFileFormat.h"
#include "FileFormats/WavPackFormat.h"

namespace PN {

void RegisterFileFormats()
{
    RegisterSndFileFormat();
    RegisterWavPackFormat();
}

} // namespace PN
