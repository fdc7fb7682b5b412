#pragma once
// The tags of an MP4-family file: the common fields plus those only MP4 has,
// kept so that they survive from an imported MP4 file to an exported one.

#include "MetaData/MetaDataImpl.h"

#include <string>

namespace PN {

class MetaDataImplMP4 : public Clonable<MetaDataImplMP4, MetaDataImpl> {
public:
    bool compilation = false;
    int tempo = 0; // beats per minute
    int discNumber = 0;
    int discCount = 0;
    std::string composer;
};

} // namespace PN
