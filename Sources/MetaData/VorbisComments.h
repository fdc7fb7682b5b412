#pragma once
// Vorbis comments as FLAC, Ogg Vorbis and Opus files carry them, one mapping
// for all three. Chapters: "CHAPTERnnn" holds the time as H:M:S (seconds
// with a fraction) and "CHAPTERnnnNAME" the chapter's name; "CHAPTERnnnURL"
// is dropped. Reading turns them into markers, and writing builds them from
// the markers. Pictures: a FLAC PICTURE block, in Ogg files base64-encoded as
// the comment METADATA_BLOCK_PICTURE; of several, the front cover is taken.

#include "MetaData/Markers.h"
#include "MetaData/MetaData.h"
#include "MetaData/TagFieldList.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// The body of a FLAC PICTURE block (the METADATA_BLOCK_PICTURE comment's
// bytes before base64).
struct FLACPicture {
    static constexpr uint32_t kFrontCover = 3;
    uint32_t type = kFrontCover;
    std::string mimeType;
    std::string description;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;   // bits per pixel
    uint32_t colours = 0; // palette entries; 0 for pictures without a palette
    std::string data;
};

// False for a block whose lengths run past its end.
bool ParseFLACPicture(const std::string& block, FLACPicture& picture);
std::string RenderFLACPicture(const FLACPicture& picture);
// The artwork as a front cover: its own bytes and MIME type, with the width,
// height and depth its PNG or JPEG header gives.
FLACPicture FrontCoverPicture(const Image& artwork);

// The pictures of one file, offered in file order: the last front cover is
// kept, else the last other picture (a file icon only when there is nothing
// else).
class PictureChoice {
public:
    void Offer(FLACPicture picture);
    bool IsEmpty() const { return !chosen_; }
    const FLACPicture& Picture() const { return picture_; }
    // The chosen picture as artwork; an empty image when there is none or it
    // cannot be kept (logged, naming `path`).
    Image Chosen(const std::string& path) const;
    // Every picture but the chosen one, in file order, as PICTURE block
    // bodies: a file read and written back keeps them all.
    std::vector<std::string> Others() const;

private:
    static int Rank(uint32_t type);
    bool chosen_ = false;
    FLACPicture picture_;
    size_t chosenIndex_ = 0;
    std::vector<std::string> offered_; // rendered, in file order
};

// Collects a file's comments as the tags take them: chapter comments become
// chapters, METADATA_BLOCK_PICTURE comments pictures, every other comment an
// item in file order.
class VorbisCommentReader {
public:
    // One stored comment, "NAME=value" (a NUL ends it); one without a name
    // or a value is dropped.
    void AddEntry(const std::string& text);
    void AddComment(const std::string& name, const std::string& value);
    void AddPicture(FLACPicture picture) { pictures_.Offer(std::move(picture)); }

    const TagFieldList& Items() const { return items_; }
    std::vector<std::string> OtherPictures() const { return pictures_.Others(); }
    // Sets the markers from the chapters and the artwork from the pictures.
    void Apply(MetaData& metadata, double frameRate, const std::string& path) const;

private:
    TagFieldList items_;
    VorbisChapters chapters_;
    PictureChoice pictures_;
};

// Ogg Vorbis or Opus tags made from the comments of such a file.
MetaData MetaDataFromVorbisComments(const VorbisCommentReader& comments, double frameRate, const std::string& path);

// The comments a FLAC, Ogg Vorbis or Opus export writes: the comments of
// Vorbis-comment tags as they are, with the standard names added where only
// the program's older ones are there (DATE beside YEAR, COMMENT beside
// DESCRIPTION, TRACKNUMBER=4/12 as TRACKNUMBER=4 and TRACKTOTAL=12); or the
// common fields under their standard names for tags of another form. Then,
// with `pictureComment`, the artwork as METADATA_BLOCK_PICTURE (Ogg files
// have no picture blocks), two comments per marker, and ENCODER=Peltrane.
TagFieldList VorbisCommentsForExport(const MetaData& metadata, double frameRate, bool pictureComment = false);

// True for the names the common fields, the pictures, the chapters' markers
// or the writers themselves give their values (TITLE, DATE, TRACKNUMBER,
// ENCODER, METADATA_BLOCK_PICTURE ...), ignoring case.
bool CommonFieldComment(const std::string& name);

// The tags beyond the common fields as Vorbis comments, whatever form they
// were read in: a Vorbis-comment file's other comments, an ID3 tag's other
// frames (see MetaDataImplID3::ExtraComments), a WavPack file's other APE
// items, an MP4 file's composer, disc, tempo, compilation and text items.
// What Save As to another form carries.
TagFieldList ExtraComments(const MetaData& metadata);

// A chapter time as written: "HH:MM:SS.mmm", the hours with two digits or more.
std::string VorbisChapterTime(SampleTime position, double frameRate);

} // namespace PN
