#pragma once
// The tags of a file as one copy-on-write value: a tag object (whose class is
// the form the tags were read in), the raw bext chunk, the SNDM records and the
// markers that ride with the tags. Copies share one body; every change first
// gives this handle a private body, so a change never shows through another
// copy. The share count is atomic: copies may live on different threads, but
// one handle is used by one thread at a time.

#include "MetaData/BextChunk.h"
#include "MetaData/Image.h"
#include "MetaData/Markers.h"
#include "MetaData/MetaDataImpl.h"
#include "MetaData/SNDMRecords.h"
#include "Utils/GuileUtils/SCMFwd.h"

#include <cstdint>
#include <memory>
#include <string>

namespace PN {

namespace Serial {
class MyConstValue;
} // namespace Serial

// The speakers a file assigned its channels to (a WAV channel mask, bit 0 the
// front left), with the number of channels it was read with: the layout
// belongs to a sound of that many channels only.
struct SpeakerLayout {
    int channels = 0; // 0: the file named no layout
    uint32_t mask = 0;

    bool AppliesTo(int channelCount) const { return channels > 0 && channels == channelCount; }
    friend bool operator==(const SpeakerLayout&, const SpeakerLayout&) = default;
};

class MetaData {
public:
    // A plain MetaDataImpl, 858 NUL bytes of bext, no records, no markers.
    MetaData();
    // Takes the tag object; copies the bext chunk and the records as given.
    // The markers start empty.
    MetaData(std::unique_ptr<MetaDataImpl> impl, const BextChunk& bext, const SNDMRecords& records);
    // A default value with the scripts' association list applied
    // (UpdateFromSCM). Guile mode.
    explicit MetaData(SCM alist);

    std::string Title() const { return body_->impl->Title(); }
    std::string Album() const { return body_->impl->Album(); }
    std::string Artist() const { return body_->impl->Artist(); }
    std::string Year() const { return body_->impl->Year(); }
    std::string Genre() const { return body_->impl->Genre(); }
    std::string Comments() const { return body_->impl->Comments(); }
    int TrackNumber() const { return body_->impl->TrackNumber(); }
    int TrackCount() const { return body_->impl->TrackCount(); }
    Image Artwork() const { return body_->impl->Artwork(); }
    // The bext chunk's time reference when non-zero, else the tag object's.
    int64_t TimeReference() const;
    const PN::Markers& Markers() const { return body_->markers; }
    const BextChunk& Bext() const { return body_->bext; }
    const PN::SNDMRecords& SNDMRecords() const { return body_->sndmRecords; }
    const PN::SpeakerLayout& SpeakerLayout() const { return body_->speakerLayout; }
    // The tag object; writers test its dynamic class to choose how to write.
    const MetaDataImpl& Impl() const { return *body_->impl; }

    // No text, track number or count, valid artwork or time reference.
    bool IsEmpty() const;

    void SetTitle(const std::string& text);
    void SetAlbum(const std::string& text);
    void SetArtist(const std::string& text);
    void SetYear(const std::string& text);
    void SetGenre(const std::string& text);
    void SetComments(const std::string& text);
    void SetTrackNumber(int number);
    void SetTrackCount(int count);
    void SetArtwork(const Image& image);
    // Writes both the bext chunk's field and the tag object's time reference.
    void SetTimeReference(int64_t value);
    void SetMarkers(const PN::Markers& markers);
    void SetBext(const BextChunk& bext);
    void SetSNDMRecords(const PN::SNDMRecords& records);
    void SetSpeakerLayout(const PN::SpeakerLayout& layout);
    // For changes of form-specific data; unshares first.
    MetaDataImpl& MutableImpl();
    void Unshare();

    // Applies the scripts' association list of tags (MetaDataSCM.h); true
    // when a field changed. Every value is converted before anything changes,
    // so a Scheme error (a title that is not a string, an element that is not
    // a pair, ...) leaves the tags as they were. Guile mode.
    bool UpdateFromSCM(SCM alist);
    // Applies the common members of a saved value ("artwork" names an image
    // cache file, compared by content); true when a field changed. A value
    // that is not an object applies nothing (ImportedFormatSerial.h).
    bool UpdateFromValue(Serial::MyConstValue value);

    // Copies every field of `other` (texts, track numbers, artwork, time
    // reference, markers, bext, SNDM records, speaker layout), keeping this
    // tag class.
    void Assign(const MetaData& other);
    // time reference × toRate ÷ fromRate, truncated toward zero; always written.
    void RescaleTimeReference(double fromRate, double toRate);

    // True when both handles share one body (no copy has been made).
    bool SharesBodyWith(const MetaData& other) const { return body_ == other.body_; }

    struct MDImpl {
        std::unique_ptr<MetaDataImpl> impl;
        BextChunk bext;
        PN::SNDMRecords sndmRecords;
        PN::Markers markers;
        PN::SpeakerLayout speakerLayout;
    };

private:
    std::shared_ptr<MDImpl> body_;
};

// The same tags with a new tag object of class T (empty but for what its
// constructor sets), `Assign`ed from `from`.
template <typename T>
MetaData ConvertMetaData(const MetaData& from)
{
    MetaData converted(std::make_unique<T>(), BextChunk(), SNDMRecords());
    converted.Assign(from);
    return converted;
}

} // namespace PN
