#pragma once
// The tags of an MP4-family file: the common fields plus those only MP4 has,
// kept so that they survive from an imported MP4 file to an exported one.

#include "MetaData/MetaDataImpl.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace PN {

// The items the fields below do not hold (album artist, lyrics, sort names,
// freeform "----" items such as MusicBrainz identifiers or ReplayGain, the
// covers after the first), as the MP4 reader found them; written back as they
// were. Only the MP4 reader and writer know what is inside.
struct MP4KeptItems;

class MetaDataImplMP4 : public Clonable<MetaDataImplMP4, MetaDataImpl> {
public:
    bool compilation = false;
    int tempo = 0; // beats per minute
    int discNumber = 0;
    int discCount = 0;
    std::string composer;
    std::shared_ptr<const MP4KeptItems> keptItems; // never changed once read
    // The kept text items under the Vorbis-comment names other programs give
    // them (aART as ALBUMARTIST, a freeform item of iTunes by its name), for
    // an export to another form.
    std::vector<std::pair<std::string, std::string>> textItems;
};

} // namespace PN
