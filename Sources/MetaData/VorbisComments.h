#pragma once
// Chapters as Vorbis comments, as FLAC and Ogg Vorbis files carry them:
// "CHAPTERnnn" holds the time as H:M:S (seconds with a fraction) and
// "CHAPTERnnnNAME" the chapter's name; "CHAPTERnnnURL" is dropped. Reading
// turns them into markers, and writing builds them from the markers.

#include "MetaData/Markers.h"
#include "MetaData/MetaData.h"
#include "MetaData/TagFieldList.h"

#include <map>
#include <string>

namespace PN {

class VorbisChapters {
public:
    // True when the comment is a chapter comment (taken); false for an
    // ordinary one. A chapter comment whose number or time is not a number
    // is not taken: it stays an ordinary comment.
    bool Add(const std::string& name, const std::string& value);
    bool IsEmpty() const { return chapters_.empty(); }
    // One marker per chapter, in chapter-number order, at the chapter's time
    // in frames (truncated).
    Markers ToMarkers(double frameRate) const;

private:
    struct Chapter {
        double seconds = 0;
        std::string name;
    };
    std::map<int, Chapter> chapters_;
};

// The comments a FLAC or Ogg Vorbis export writes: the comments of FLAC or
// Vorbis tags as they are (or the common fields under their comment names
// for tags of another form), then two comments per marker, then
// ENCODER=Peltrane.
TagFieldList VorbisCommentsForExport(const MetaData& metadata, double frameRate);

// A chapter time as written: "HH:MM:SS.mmm", the hours with two digits or more.
std::string VorbisChapterTime(SampleTime position, double frameRate);

} // namespace PN
