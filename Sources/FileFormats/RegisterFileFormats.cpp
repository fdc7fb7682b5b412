#include "FileFormats/RegisterFileFormats.h"

#include "FileFormats/SndFileFormat.h"

namespace PN {

void RegisterFileFormats()
{
    RegisterSndFileFormat();
}

} // namespace PN
