#pragma once
// The base of the tag classes. The dynamic class says in which form the tags
// were read (ID3, WAV, AIFF, ...); the base keeps the common fields itself and
// a form's class may keep them in its own structures instead.

#include "MetaData/Image.h"
#include "Utils/Clonable.h"

#include <cstdint>
#include <memory>
#include <string>

namespace PN {

namespace Serial {
class MyValue;
class MyConstValue;
} // namespace Serial

class MetaDataImpl : public Clonable<MetaDataImpl, ClonableBase> {
public:
    MetaDataImpl() = default;
    MetaDataImpl(const MetaDataImpl&) = default;
    MetaDataImpl& operator=(const MetaDataImpl&) = delete;
    ~MetaDataImpl() override = default;

    // A heap copy of the same dynamic class.
    std::unique_ptr<MetaDataImpl> CloneImpl() const;

    virtual std::string Title() const { return title_; }
    virtual void SetTitle(const std::string& text) { title_ = text; }
    virtual std::string Album() const { return album_; }
    virtual void SetAlbum(const std::string& text) { album_ = text; }
    virtual std::string Artist() const { return artist_; }
    virtual void SetArtist(const std::string& text) { artist_ = text; }
    virtual std::string Year() const { return year_; }
    virtual void SetYear(const std::string& text) { year_ = text; }
    virtual std::string Genre() const { return genre_; }
    virtual void SetGenre(const std::string& text) { genre_ = text; }
    virtual std::string Comments() const { return comments_; }
    virtual void SetComments(const std::string& text) { comments_ = text; }
    virtual int TrackNumber() const { return trackNumber_; }
    virtual void SetTrackNumber(int number) { trackNumber_ = number; }
    virtual int TrackCount() const { return trackCount_; }
    virtual void SetTrackCount(int count) { trackCount_ = count; }
    virtual Image Artwork() const { return artwork_; }
    virtual void SetArtwork(const Image& image) { artwork_ = image; }
    // Frames at the rate of the file the tags came from.
    virtual int64_t TimeReference() const { return timeReference_; }
    virtual void SetTimeReference(int64_t value) { timeReference_ = value; }

    // The form's own data in a saved difference from `base` (the tags the
    // edit node inherits), and applying it back; the base class has none.
    virtual void SerializeExtra(Serial::MyValue out, const MetaDataImpl& base) const;
    virtual bool DeserializeExtra(Serial::MyConstValue value);

protected:
    std::string title_;
    std::string album_;
    std::string artist_;
    std::string year_;
    std::string genre_;
    std::string comments_;
    int trackNumber_ = 0;
    int trackCount_ = 0;
    Image artwork_;
    int64_t timeReference_ = 0;
};

} // namespace PN
