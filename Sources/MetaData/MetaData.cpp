/*
 * Implements tags as handles on a shared body that is copied just before a change. Setters reach
 * the body through Unshare, directly or by way of MutableImpl, while readers use it as it stands.
 * The time reference lives in both the bext chunk and the tag object, and its setter writes the
 * two together. Assign and RescaleTimeReference are built on these setters, so they follow the
 * same copying rule.
 */
#include "MetaData/MetaData.h"

#include <cmath>

namespace PN {

MetaData::MetaData() : body_(std::make_shared<MDImpl>())
{
    body_->impl = std::make_unique<MetaDataImpl>();
}

MetaData::MetaData(std::unique_ptr<MetaDataImpl> impl, const BextChunk& bext, const PN::SNDMRecords& records)
    : body_(std::make_shared<MDImpl>())
{
    // A null tag object becomes a plain one, because the accessors dereference impl without a
    // test.
    body_->impl = impl ? std::move(impl) : std::make_unique<MetaDataImpl>();
    body_->bext = bext;
    body_->sndmRecords = records;
}

int64_t MetaData::TimeReference() const
{
    int64_t fromBext = body_->bext.TimeReference();
    return fromBext != 0 ? fromBext : body_->impl->TimeReference();
}

bool MetaData::IsEmpty() const
{
    const MetaDataImpl& t = *body_->impl;
    return t.Title().empty() && t.Album().empty() && t.Artist().empty() && t.Year().empty() &&
           t.Genre().empty() && t.Comments().empty() && t.TrackNumber() == 0 && t.TrackCount() == 0 &&
           t.Artwork().IsNull() && TimeReference() == 0;
}

// The fields of MDImpl are copied one by one, so a new field must be added here too, or it is lost
// on the first change to a shared body.
void MetaData::Unshare()
{
    if (body_.use_count() == 1)
        return;
    auto copy = std::make_shared<MDImpl>();
    copy->impl = body_->impl->CloneImpl();
    copy->bext = body_->bext;
    copy->sndmRecords = body_->sndmRecords;
    copy->markers = body_->markers;
    copy->speakerLayout = body_->speakerLayout;
    body_ = std::move(copy);
}

// Use the reference at once: if the handle is copied later, writing through it changes that copy
// too.
MetaDataImpl& MetaData::MutableImpl()
{
    Unshare();
    return *body_->impl;
}

void MetaData::SetTitle(const std::string& text) { MutableImpl().SetTitle(text); }
void MetaData::SetAlbum(const std::string& text) { MutableImpl().SetAlbum(text); }
void MetaData::SetArtist(const std::string& text) { MutableImpl().SetArtist(text); }
void MetaData::SetYear(const std::string& text) { MutableImpl().SetYear(text); }
void MetaData::SetGenre(const std::string& text) { MutableImpl().SetGenre(text); }
void MetaData::SetComments(const std::string& text) { MutableImpl().SetComments(text); }
void MetaData::SetTrackNumber(int number) { MutableImpl().SetTrackNumber(number); }
void MetaData::SetTrackCount(int count) { MutableImpl().SetTrackCount(count); }
void MetaData::SetArtwork(const Image& image) { MutableImpl().SetArtwork(image); }

void MetaData::SetTimeReference(int64_t value)
{
    BextChunk bext = body_->bext;
    bext.SetTimeReference(value);
    SetBext(bext);
    MutableImpl().SetTimeReference(value);
}

void MetaData::SetMarkers(const PN::Markers& markers)
{
    if (&markers == &body_->markers)
        return;
    // The argument may live in the body that unsharing releases.
    PN::Markers copy = markers;
    Unshare();
    body_->markers = std::move(copy);
}

void MetaData::SetBext(const BextChunk& bext)
{
    BextChunk copy = bext;
    Unshare();
    body_->bext = std::move(copy);
}

void MetaData::SetSNDMRecords(const PN::SNDMRecords& records)
{
    PN::SNDMRecords copy = records;
    Unshare();
    body_->sndmRecords = std::move(copy);
}

void MetaData::SetSpeakerLayout(const PN::SpeakerLayout& layout)
{
    if (layout == body_->speakerLayout)
        return;
    Unshare();
    body_->speakerLayout = layout;
}

void MetaData::Assign(const MetaData& other)
{
    // Hold the other body: `other` may be this very handle.
    const std::shared_ptr<MDImpl> source = other.body_;
    const MetaDataImpl& t = *source->impl;
    // The local source raises the share count, so if both handles share a body this first setter
    // detaches ours and t goes on reading unchanged tags.
    SetTitle(t.Title());
    SetAlbum(t.Album());
    SetArtist(t.Artist());
    SetYear(t.Year());
    SetGenre(t.Genre());
    SetComments(t.Comments());
    SetTrackNumber(t.TrackNumber());
    SetTrackCount(t.TrackCount());
    SetArtwork(t.Artwork());
    SetTimeReference(other.TimeReference());
    if (body_ != source)
        SetMarkers(source->markers);
    // Replaces the chunk that SetTimeReference wrote to. With 0 in the source's bext and 500 in
    // its tag object, 500 goes to both above, then our bext returns to 0 as in the source.
    SetBext(source->bext);
    if (body_ != source)
        SetSNDMRecords(source->sndmRecords);
    SetSpeakerLayout(source->speakerLayout);
}

void MetaData::RescaleTimeReference(double fromRate, double toRate)
{
    // For example, 96000 taken from rate 48000 to 44100 gives 96000 × 44100 ÷ 48000 = 88200.
    double t = double(TimeReference());
    t = t * toRate;
    t = t / fromRate;
    // A rate of 0 or a result past the 64-bit range keeps the value (it is
    // still written, as for every rescale).
    if (!std::isfinite(t) || std::fabs(t) >= 9.2e18)
        t = double(TimeReference());
    SetTimeReference(int64_t(t));
}

} // namespace PN
