#pragma once
// Tags held in an ID3v2 tag: the tag class of MP3 files and the base of the
// WAV and AIFF classes. The common fields live in frames only; the time
// reference stays in the base member. Around it: reading an MP3 file's tag
// (its chapters become markers), writing one with chapters made from
// markers, and rendering any tags as the body of an ID3 chunk.

#include "MetaData/MetaData.h"
#include "MetaData/MetaDataImpl.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TagLib {
class ByteVector;
namespace ID3v2 {
class Tag;
}
} // namespace TagLib

namespace PN {

// The bytes of a tag save around an MPEG stream: the ID3v2 tag before it and
// the ID3v1 tag after it, each empty when there is nothing to write.
struct ID3Wrapping {
    std::string front, back;
};

class MetaDataImplID3 : public Clonable<MetaDataImplID3, MetaDataImpl> {
public:
    // An empty tag for an empty path; otherwise the ID3v2 tag of that MPEG
    // file, with the fields it lacks from the file's ID3v1 tag (an unreadable
    // file gives an empty tag). Comments whose description
    // begins with "iTun" and "iTun" frames are dropped; the first picture's
    // MIME type is normalised to image/png or image/jpeg.
    explicit MetaDataImplID3(const std::string& path = std::string());
    MetaDataImplID3(const MetaDataImplID3& other);
    ~MetaDataImplID3() override;

    std::string Title() const override;
    void SetTitle(const std::string& text) override;
    std::string Album() const override;
    void SetAlbum(const std::string& text) override;
    std::string Artist() const override;
    void SetArtist(const std::string& text) override;
    std::string Year() const override;
    void SetYear(const std::string& text) override;
    std::string Genre() const override;
    void SetGenre(const std::string& text) override;
    std::string Comments() const override;
    void SetComments(const std::string& text) override;
    int TrackNumber() const override;
    void SetTrackNumber(int number) override;
    int TrackCount() const override;
    void SetTrackCount(int count) override;
    Image Artwork() const override;
    void SetArtwork(const Image& image) override;

    // Replaces the tag with the frames parsed from an ID3 chunk's body (bytes
    // that do not parse give an empty tag). The artwork cache is kept.
    void ReadID3Chunk(const std::string& bytes);
    // Empty when the tag has no frame; otherwise the tag as ID3v2.3.
    std::string RenderChunk() const;
    bool HasFrames() const;

    // The chapter frames as markers at frame positions for the rate.
    PN::Markers ChaptersToMarkers(double frameRate) const;
    // Removes every "CTOC", then every "CHAP" frame.
    void RemoveChapters();
    // Tables of contents of up to 100 chapters each, one chapter per marker;
    // the first is the top-level table, and lists the others after its
    // chapters. Each chapter ends where the next starts, the last at
    // `frameCount` (at its own start when that is not past it).
    void AddChapters(const PN::Markers& markers, double frameRate, SampleTime frameCount = 0);

    // Replaces the file's ID3v2 frames with this tag's and saves the file
    // through a copy claimed beside it, which replaces the file when complete.
    // Throws std::runtime_error when the file cannot be opened or saved.
    void WriteToMPEGFile(const std::string& path) const;
    // The same in place, through `fd`: only for a file nobody else sees yet
    // (an export's claimed temporary file).
    void WriteToMPEGFile(int fd, const std::string& name) const;
    // What that save puts around a stream that has no tag yet, so that an
    // export can write its tag before the sound and the sound only once.
    // `name` is for messages.
    ID3Wrapping Wrapping(const std::string& name) const;

    // The frames beyond the common fields under the Vorbis-comment names
    // other programs give them (TCOM as COMPOSER, TPE2 as ALBUMARTIST, TPOS
    // as DISCNUMBER and DISCTOTAL, TBPM as BPM, TCOP as COPYRIGHT, TSRC as
    // ISRC, a TXXX frame under its description), and back: a comment of
    // another name becomes a TXXX frame. The common fields' names are left
    // to them.
    std::vector<std::pair<std::string, std::string>> ExtraComments() const;
    void AddExtraComments(const std::vector<std::pair<std::string, std::string>>& comments);

    TagLib::ID3v2::Tag& Tag() { return *tag_; }
    const TagLib::ID3v2::Tag& Tag() const { return *tag_; }

protected:
    // Lets a derived class start from a copy of an ID3 object (constructors
    // reach derived classes through Clonable, copy constructors do not).
    struct CopyID3Part {};
    MetaDataImplID3(CopyID3Part, const MetaDataImplID3& other) : MetaDataImplID3(other) {}

private:
    void SetTextFrame(const char* id, const std::string& text);
    std::string TextFrame(const char* id) const;
    void SetTrackPair(int number, int count);
    // The bytes of an MPEG file with this tag's frames in place of its own;
    // throws std::runtime_error for a file that is not MPEG audio.
    TagLib::ByteVector SavedInto(const TagLib::ByteVector& bytes, const std::string& name) const;

    std::unique_ptr<TagLib::ID3v2::Tag> tag_;
    mutable Image artworkCache_;
};

// Parses an ID3v2 tag from the bytes and moves its frames into `target`,
// replacing the target's frames (none when the bytes do not parse).
void CopyID3Frames(const TagLib::ByteVector& bytes, TagLib::ID3v2::Tag& target);

// True when the MPEG file has an ID3v1 or ID3v2 tag; false when it cannot be
// opened.
bool HasID3Tag(const std::string& path);

// The tags of an MP3 file; its chapters replace `markers` (at frame positions
// for the rate) and are removed from the returned tag.
std::unique_ptr<MetaDataImplID3> ReadID3MetaData(const std::string& path, PN::Markers& markers,
                                                 double frameRate);

// The body of an ID3 chunk for WAV and AIFF files (tags of another class are
// converted to ID3 first); empty when there is nothing to write. No chapters.
std::string MakeID3Chunk(const MetaData& metadata);

// Writes the tags and the markers (as chapters) into a finished MP3 file.
// Throws std::runtime_error when the file cannot be opened or saved.
void WriteID3Tag(const std::string& path, const MetaData& metadata, double frameRate,
                 SampleTime frameCount = 0);
// The same in place through `fd` (see WriteToMPEGFile).
void WriteID3Tag(int fd, const std::string& name, const MetaData& metadata, double frameRate,
                 SampleTime frameCount = 0);
// The bytes WriteID3Tag puts around a stream without tags, for the same
// metadata, frame rate and length: written before and after the sound, they
// give the same file without writing the sound twice. `name` is for messages.
ID3Wrapping ID3TagAround(const std::string& name, const MetaData& metadata, double frameRate,
                         SampleTime frameCount = 0);

} // namespace PN
