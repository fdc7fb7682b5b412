#include "MetaData/MetaDataImplID3.h"

#include "MetaData/VorbisComments.h"

#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/SystemError.h"
#include "Utils/TempFile.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdexcept>

namespace PN {
namespace {

// A library file over bytes in memory, so that an ID3v2 tag can be parsed
// from a chunk body.
class MyMemoryFile : public TagLib::File {
public:
    explicit MyMemoryFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

// An MPEG file opened for reading only: given a name, the library opens the
// file for writing whenever it may.
struct ReadOnlyMPEGFile {
    explicit ReadOnlyMPEGFile(const std::string& path)
        : stream(path.c_str(), true), file(&stream, TagLib::ID3v2::FrameFactory::instance(), true,
                                           TagLib::AudioProperties::Average)
    {
    }
    TagLib::FileStream stream;
    TagLib::MPEG::File file;
};

TagLib::String ToTagString(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }
std::string FromTagString(const TagLib::String& text) { return text.to8Bit(true); }

TagLib::ByteVector ToBytes(const std::string& bytes)
{
    return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// atoi's rules without its undefined overflow: leading blanks, a sign, digits.
int LeadingInt(const char* text)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return int(value);
}

// Chapter times are unsigned 32-bit milliseconds.
unsigned int FramesToMilliseconds(SampleTime position, double frameRate)
{
    double ms = double(position) / frameRate * 1000.0;
    if (!(ms > 0))
        return 0;
    if (ms >= 4294967295.0)
        return 0xFFFFFFFEu;
    return static_cast<unsigned int>(ms);
}

// The picture the tag's artwork is: the front cover, or the first picture
// when none is marked as one (other pictures, a back cover say, stay in the
// tag as they are).
TagLib::ID3v2::AttachedPictureFrame* ArtworkFrame(const TagLib::ID3v2::Tag& tag)
{
    TagLib::ID3v2::AttachedPictureFrame* first = nullptr;
    for (TagLib::ID3v2::Frame* frame : tag.frameList("APIC")) {
        auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!picture)
            continue;
        if (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover)
            return picture;
        if (!first)
            first = picture;
    }
    return first;
}

void NormaliseArtworkType(TagLib::ID3v2::Tag& tag)
{
    TagLib::ID3v2::AttachedPictureFrame* picture = ArtworkFrame(tag);
    if (!picture)
        return;
    TagLib::String type = picture->mimeType();
    // Bytes that say what they are win over a missing or odd name: a PNG
    // named "image/jpg" or nothing at all stays a PNG.
    const TagLib::ByteVector data = picture->picture();
    const std::string byContent = PictureMimeType(std::string(data.data(), std::min<size_t>(data.size(), 2)));
    if (!byContent.empty())
        picture->setMimeType(TagLib::String(byContent, TagLib::String::Latin1));
    else if (type == "PNG" || type == "png" || type == "image/png")
        picture->setMimeType("image/png");
    else
        picture->setMimeType("image/jpeg");
}

void DropITunesFrames(TagLib::ID3v2::Tag& tag)
{
    std::vector<TagLib::ID3v2::Frame*> doomed;
    for (TagLib::ID3v2::Frame* frame : tag.frameList("COMM")) {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        if (comment && FromTagString(comment->description()).rfind("iTun", 0) == 0)
            doomed.push_back(frame);
    }
    for (TagLib::ID3v2::Frame* frame : doomed)
        tag.removeFrame(frame, true);
    tag.removeFrames("iTun");
}

} // namespace

void CopyID3Frames(const TagLib::ByteVector& bytes, TagLib::ID3v2::Tag& target)
{
    TagLib::ByteVectorStream stream(bytes);
    MyMemoryFile file(&stream);
    TagLib::ID3v2::Tag parsed(&file, 0);
    while (!target.frameList().isEmpty())
        target.removeFrame(target.frameList().front(), true);
    while (!parsed.frameList().isEmpty()) {
        TagLib::ID3v2::Frame* frame = parsed.frameList().front();
        parsed.removeFrame(frame, false);
        target.addFrame(frame);
    }
}

MetaDataImplID3::MetaDataImplID3(const std::string& path) : tag_(std::make_unique<TagLib::ID3v2::Tag>())
{
    if (!path.empty()) {
        ReadOnlyMPEGFile opened(path);
        TagLib::MPEG::File& file = opened.file;
        if (file.isValid() && file.hasID3v2Tag()) {
            if (TagLib::ID3v2::Tag* fileTag = file.ID3v2Tag(false))
                CopyID3Frames(fileTag->render(), *tag_);
        }
        // Some files carry only an ID3v1 tag, or one with a field their ID3v2
        // tag lacks: unread, a save would write the file without them.
        if (file.isValid() && file.hasID3v1Tag())
            if (TagLib::ID3v1::Tag* old = file.ID3v1Tag(false))
                TagLib::Tag::duplicate(old, tag_.get(), false);
    }
    DropITunesFrames(*tag_);
    NormaliseArtworkType(*tag_);
}

MetaDataImplID3::MetaDataImplID3(const MetaDataImplID3& other)
    : Clonable<MetaDataImplID3, MetaDataImpl>(other), tag_(std::make_unique<TagLib::ID3v2::Tag>())
{
    CopyID3Frames(other.tag_->render(), *tag_);
}

MetaDataImplID3::~MetaDataImplID3() = default;

std::string MetaDataImplID3::Title() const { return FromTagString(tag_->title()); }
void MetaDataImplID3::SetTitle(const std::string& text) { tag_->setTitle(ToTagString(text)); }
std::string MetaDataImplID3::Album() const { return FromTagString(tag_->album()); }
void MetaDataImplID3::SetAlbum(const std::string& text) { tag_->setAlbum(ToTagString(text)); }
std::string MetaDataImplID3::Artist() const { return FromTagString(tag_->artist()); }
void MetaDataImplID3::SetArtist(const std::string& text) { tag_->setArtist(ToTagString(text)); }
std::string MetaDataImplID3::Genre() const { return FromTagString(tag_->genre()); }
void MetaDataImplID3::SetGenre(const std::string& text) { tag_->setGenre(ToTagString(text)); }
std::string MetaDataImplID3::Comments() const { return FromTagString(tag_->comment()); }

void MetaDataImplID3::SetComments(const std::string& text)
{
    tag_->setComment(ToTagString(text));
    const TagLib::ID3v2::FrameList& comments = tag_->frameList("COMM");
    if (!comments.isEmpty()) {
        if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(comments.front()))
            comment->setLanguage("eng");
    }
}

namespace {

// Frames and the comment names other programs map them to.
const std::pair<const char*, const char*> kExtraFrames[] = {
    {"TCOM", "COMPOSER"}, {"TPE2", "ALBUMARTIST"}, {"TBPM", "BPM"},
    {"TCOP", "COPYRIGHT"}, {"TSRC", "ISRC"},       {"TCMP", "COMPILATION"}};

} // namespace

std::vector<std::pair<std::string, std::string>> MetaDataImplID3::ExtraComments() const
{
    std::vector<std::pair<std::string, std::string>> comments;
    const TagLib::ID3v2::FrameListMap& frames = tag_->frameListMap();
    for (const auto& [id, name] : kExtraFrames)
        if (auto found = frames.find(id); found != frames.end() && !found->second.isEmpty())
            if (const std::string text = FromTagString(found->second.front()->toString()); !text.empty())
                comments.emplace_back(name, text);
    if (const std::string disc = TextFrame("TPOS"); !disc.empty()) {
        const size_t slash = disc.find('/');
        comments.emplace_back("DISCNUMBER", disc.substr(0, slash));
        if (slash != std::string::npos && slash + 1 < disc.size())
            comments.emplace_back("DISCTOTAL", disc.substr(slash + 1));
    }
    for (TagLib::ID3v2::Frame* frame : tag_->frameList("TXXX")) {
        auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (!user)
            continue;
        const std::string name = FromTagString(user->description());
        if (name.empty() || name.find('=') != std::string::npos || CommonFieldComment(name))
            continue;
        const TagLib::StringList values = user->fieldList(); // the description, then the values
        for (unsigned i = 1; i < values.size(); ++i)
            if (const std::string value = FromTagString(values[i]); !value.empty())
                comments.emplace_back(name, value);
    }
    return comments;
}

void MetaDataImplID3::AddExtraComments(const std::vector<std::pair<std::string, std::string>>& comments)
{
    std::string disc, discs;
    for (const auto& [name, value] : comments) {
        if (value.empty() || CommonFieldComment(name))
            continue;
        if (strcasecmp(name.c_str(), "DISCNUMBER") == 0) {
            disc = value;
            continue;
        }
        if (strcasecmp(name.c_str(), "DISCTOTAL") == 0 || strcasecmp(name.c_str(), "TOTALDISCS") == 0) {
            discs = value;
            continue;
        }
        const char* frame = nullptr;
        for (const auto& [id, mapped] : kExtraFrames)
            if (strcasecmp(name.c_str(), mapped) == 0)
                frame = id;
        if (frame) {
            if (TextFrame(frame).empty())
                SetTextFrame(frame, value);
            continue;
        }
        // A second value of a name joins the first frame of that name.
        TagLib::ID3v2::UserTextIdentificationFrame* user =
            TagLib::ID3v2::UserTextIdentificationFrame::find(tag_.get(), ToTagString(name));
        if (user) {
            TagLib::StringList values = user->fieldList();
            values.erase(values.begin());
            values.append(ToTagString(value));
            user->setText(values);
            continue;
        }
        user = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
        user->setDescription(ToTagString(name));
        user->setText(ToTagString(value));
        tag_->addFrame(user);
    }
    if (!disc.empty() && TextFrame("TPOS").empty())
        SetTextFrame("TPOS", discs.empty() ? disc : disc + "/" + discs);
}

std::string MetaDataImplID3::TextFrame(const char* id) const
{
    const TagLib::ID3v2::FrameList& frames = tag_->frameList(id);
    return frames.isEmpty() ? std::string() : FromTagString(frames.front()->toString());
}

void MetaDataImplID3::SetTextFrame(const char* id, const std::string& text)
{
    if (text.empty()) {
        tag_->removeFrames(id);
        return;
    }
    const TagLib::ID3v2::FrameList& frames = tag_->frameList(id);
    if (!frames.isEmpty()) {
        frames.front()->setText(ToTagString(text));
        return;
    }
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    tag_->addFrame(frame);
    frame->setText(ToTagString(text));
}

std::string MetaDataImplID3::Year() const { return TextFrame("TDRC"); }
void MetaDataImplID3::SetYear(const std::string& text) { SetTextFrame("TDRC", text); }

int MetaDataImplID3::TrackNumber() const
{
    std::string text = TextFrame("TRCK");
    return text.empty() ? 0 : LeadingInt(text.c_str());
}

int MetaDataImplID3::TrackCount() const
{
    std::string text = TextFrame("TRCK");
    size_t slash = text.find('/');
    return slash == std::string::npos ? 0 : LeadingInt(text.c_str() + slash + 1);
}

void MetaDataImplID3::SetTrackPair(int number, int count)
{
    std::string text;
    if (number != 0 || count != 0)
        text = count <= 0 ? std::to_string(number) : std::to_string(number) + "/" + std::to_string(count);
    SetTextFrame("TRCK", text);
}

void MetaDataImplID3::SetTrackNumber(int number) { SetTrackPair(number, TrackCount()); }
void MetaDataImplID3::SetTrackCount(int count) { SetTrackPair(TrackNumber(), count); }

Image MetaDataImplID3::Artwork() const
{
    if (artworkCache_.IsNull()) {
        std::string mimeType, bytes;
        if (auto* picture = ArtworkFrame(*tag_)) {
            mimeType = FromTagString(picture->mimeType());
            bytes.assign(picture->picture().data(), picture->picture().size());
        }
        artworkCache_ = Image(mimeType, bytes);
    }
    return artworkCache_;
}

void MetaDataImplID3::SetArtwork(const Image& image)
{
    artworkCache_ = image;
    std::string mimeType, bytes;
    image.GetEncoded(mimeType, bytes);
    if (mimeType.empty() || bytes.empty()) {
        tag_->removeFrames("APIC");
        return;
    }
    // The artwork replaces the front cover (or the picture read as the
    // artwork) and is marked as the front cover, which players look for.
    TagLib::ID3v2::AttachedPictureFrame* picture = ArtworkFrame(*tag_);
    if (!picture) {
        picture = new TagLib::ID3v2::AttachedPictureFrame;
        tag_->addFrame(picture);
    }
    picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    picture->setMimeType(TagLib::String(mimeType, TagLib::String::Latin1));
    picture->setPicture(ToBytes(bytes));
}

void MetaDataImplID3::ReadID3Chunk(const std::string& bytes)
{
    tag_ = std::make_unique<TagLib::ID3v2::Tag>();
    CopyID3Frames(ToBytes(bytes), *tag_);
}

bool MetaDataImplID3::HasFrames() const { return !tag_->frameList().isEmpty(); }

std::string MetaDataImplID3::RenderChunk() const
{
    if (!HasFrames())
        return std::string();
    TagLib::ByteVector rendered = tag_->render(TagLib::ID3v2::v3);
    return std::string(rendered.data(), rendered.size());
}

PN::Markers MetaDataImplID3::ChaptersToMarkers(double frameRate) const
{
    PN::Markers markers;
    for (TagLib::ID3v2::Frame* frame : tag_->frameList()) {
        if (frame->frameID() != "CHAP")
            continue;
        auto* chapter = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(frame);
        if (!chapter)
            continue;
        std::string name;
        const TagLib::ID3v2::FrameList& titles = chapter->embeddedFrameList("TIT2");
        if (!titles.isEmpty())
            name = FromTagString(titles.front()->toString());
        double position = double(chapter->startTime()) * frameRate / 1000.0;
        markers.Add(Marker(SampleTime(position), name), false);
    }
    return markers;
}

void MetaDataImplID3::RemoveChapters()
{
    tag_->removeFrames("CTOC");
    tag_->removeFrames("CHAP");
}

void MetaDataImplID3::AddChapters(const PN::Markers& markers, double frameRate, SampleTime frameCount)
{
    // Readers that follow the tables start at the top-level one and want
    // its entries in order; a table lists at most 255 entries, so the later
    // tables hang below the first.
    TagLib::ID3v2::TableOfContentsFrame* topLevel = nullptr;
    TagLib::ID3v2::TableOfContentsFrame* toc = nullptr;
    for (int i = 0; i < markers.Size(); ++i) {
        if (i % 100 == 0) {
            int k = i / 100;
            std::string id = k == 0 ? std::string("toc") : "toc " + std::to_string(k + 1);
            toc = new TagLib::ID3v2::TableOfContentsFrame(TagLib::ByteVector(id.c_str()));
            toc->setIsOrdered(true);
            if (k == 0) {
                toc->setIsTopLevel(true);
                topLevel = toc;
            } else {
                topLevel->addChildElement(TagLib::ByteVector(id.c_str()));
            }
            tag_->addFrame(toc);
            std::string title = k == 0 ? std::string("toplevel toc") : "toplevel toc " + std::to_string(k + 1);
            auto* titleFrame = new TagLib::ID3v2::TextIdentificationFrame("TIT2", TagLib::String::UTF8);
            titleFrame->setText(ToTagString(title));
            toc->addEmbeddedFrame(titleFrame);
        }
        std::string id = "chapter" + std::to_string(i);
        toc->addChildElement(TagLib::ByteVector(id.c_str()));
        const Marker& marker = markers.At(i);
        unsigned int ms = FramesToMilliseconds(marker.Position(), frameRate);
        // A chapter lasts until the next one starts, the last one to the end
        // of the sound; readers drop chapters that end where they start.
        const SampleTime end = i + 1 < markers.Size() ? markers.At(i + 1).Position() : frameCount;
        const unsigned int endMs = std::max(ms, FramesToMilliseconds(end, frameRate));
        auto* chapter =
            new TagLib::ID3v2::ChapterFrame(TagLib::ByteVector(id.c_str()), ms, endMs, 0xFFFFFFFFu, 0xFFFFFFFFu);
        tag_->addFrame(chapter);
        auto* titleFrame = new TagLib::ID3v2::TextIdentificationFrame("TIT2", TagLib::String::UTF8);
        titleFrame->setText(ToTagString(marker.Name()));
        chapter->addEmbeddedFrame(titleFrame);
    }
}

namespace {

// The whole file: TagLib rewrites the tag in memory, and the new file is
// written through a descriptor of ours rather than by TagLib under its name.
TagLib::ByteVector ReadWholeFile(int fd, const std::string& name)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        throw SystemError("Couldn't write the tags of " + name + ", fstat");
    if (!S_ISREG(status.st_mode))
        throw std::runtime_error("Couldn't write the tags of " + name + ": not a file");
    TagLib::ByteVector bytes(static_cast<unsigned int>(status.st_size), '\0');
    const size_t got = ReadFully(fd, bytes.data(), bytes.size(), name, 0);
    bytes.resize(static_cast<unsigned int>(got));
    return bytes;
}

std::string SystemReason(const std::exception& e)
{
    if (const auto* system = dynamic_cast<const std::system_error*>(&e))
        return system->code().message();
    return e.what();
}

} // namespace

TagLib::ByteVector MetaDataImplID3::SavedInto(const TagLib::ByteVector& bytes, const std::string& name) const
{
    TagLib::ByteVectorStream stream(bytes);
    bool saved = false;
    {
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true,
                                TagLib::AudioProperties::Average);
        // The library takes almost any file for MPEG; one without an audio
        // frame is not an MP3 file and gets no tags.
        if (file.isValid() && file.audioProperties() && file.audioProperties()->lengthInMilliseconds() > 0) {
            TagLib::ID3v2::Tag* fileTag = file.ID3v2Tag(true);
            CopyID3Frames(tag_->render(), *fileTag);
            saved = file.save();
        }
    }
    if (!saved)
        throw std::runtime_error("Couldn't write the tags of " + name +
                                 ": it is not an MPEG audio file or could not be saved");
    return *stream.data();
}

void MetaDataImplID3::WriteToMPEGFile(int fd, const std::string& name) const
{
    const TagLib::ByteVector original = ReadWholeFile(fd, name);
    const TagLib::ByteVector saved = SavedInto(original, name);
    // Only from the first byte that changed: a file that gets no tag (an
    // export without tags) is not written a second time, which doubled what
    // an MP3 export gave the disk.
    const size_t common = size_t(std::mismatch(saved.begin(), saved.end(), original.begin(), original.end()).first -
                                 saved.begin());
    try {
        if (common < saved.size())
            WriteFully(fd, saved.data() + common, saved.size() - common, name, int64_t(common));
        if (saved.size() != original.size() && ftruncate(fd, off_t(saved.size())) != 0)
            throw SystemError(name + ", ftruncate");
    } catch (const std::exception& e) {
        throw std::runtime_error("Couldn't write the tags of " + name + ": " + SystemReason(e));
    }
}

ID3Wrapping MetaDataImplID3::Wrapping(const std::string& name) const
{
    // A stand-in stream of silent frames (MPEG-1 layer III, 128 kb/s,
    // 44.1 kHz, 417 bytes each) goes through the same save: a tag rendered
    // for a file that had none has the same padding whatever the stream.
    constexpr unsigned int kFrameBytes = 417, kFrames = 8;
    TagLib::ByteVector stream(kFrameBytes * kFrames, '\0');
    for (unsigned int i = 0; i < kFrames; ++i) {
        char* frame = stream.data() + i * kFrameBytes;
        frame[0] = char(0xFF);
        frame[1] = char(0xFB);
        frame[2] = char(0x90);
    }
    const TagLib::ByteVector saved = SavedInto(stream, name);
    const int at = saved.rfind(stream);
    if (at < 0)
        throw std::runtime_error("Couldn't write the tags of " + name + ": the tag could not be rendered");
    ID3Wrapping wrapping;
    wrapping.front.assign(saved.data(), size_t(at));
    wrapping.back.assign(saved.data() + at + stream.size(), saved.size() - size_t(at) - stream.size());
    return wrapping;
}

void MetaDataImplID3::WriteToMPEGFile(const std::string& path) const
{
    // The tags are saved into a copy claimed beside the file, which then
    // replaces it, so a failed or interrupted save leaves the file as it was.
    FDHandle source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.Valid())
        throw std::runtime_error("Couldn't write the tags of " + path + ": " + strerror(errno));
    const TagLib::ByteVector saved = SavedInto(ReadWholeFile(source.FD(), path), path);
    try {
        const TempFileCleanerPtr temporary = ClaimTempSibling(path);
        WriteFully(temporary->file.FD(), saved.data(), saved.size(), temporary->Name());
        if (!ReplaceItem(path, temporary))
            throw SystemError("rename", errno);
    } catch (const std::exception& e) {
        throw std::runtime_error("Couldn't write the tags of " + path + ": " + SystemReason(e));
    }
}

bool HasID3Tag(const std::string& path)
{
    ReadOnlyMPEGFile opened(path);
    if (!opened.file.isOpen())
        return false;
    return opened.file.hasID3v1Tag() || opened.file.hasID3v2Tag();
}

std::unique_ptr<MetaDataImplID3> ReadID3MetaData(const std::string& path, PN::Markers& markers,
                                                 double frameRate)
{
    auto tags = std::make_unique<MetaDataImplID3>(path);
    markers = tags->ChaptersToMarkers(frameRate);
    tags->RemoveChapters();
    return tags;
}

namespace {
// The tags of another form beyond the common fields go along as frames.
MetaData ID3Copy(const MetaData& metadata)
{
    MetaData converted = ConvertMetaData<MetaDataImplID3>(metadata);
    static_cast<MetaDataImplID3&>(converted.MutableImpl()).AddExtraComments(ExtraComments(metadata));
    return converted;
}
} // namespace

std::string MakeID3Chunk(const MetaData& metadata)
{
    if (auto* id3 = dynamic_cast<const MetaDataImplID3*>(&metadata.Impl()))
        return id3->RenderChunk();
    MetaData converted = ID3Copy(metadata);
    return static_cast<const MetaDataImplID3&>(converted.Impl()).RenderChunk();
}

namespace {

// Calls `write` with the ID3 tag to save: the metadata's own, or a converted
// copy, with the markers as chapters.
template <typename Write>
void WithID3Tag(const MetaData& metadata, double frameRate, SampleTime frameCount, const Write& write)
{
    if (auto* id3 = dynamic_cast<const MetaDataImplID3*>(&metadata.Impl())) {
        // The tags of a WAV or AIFF file may come from its INFO list or its
        // text chunks rather than its ID3 chunk: what the fields read goes
        // into the frames. The copy is the ID3 part alone.
        MetaDataImplID3 copy(*id3);
        bool filled = false;
        auto fill = [&filled](auto read, auto held, auto set) {
            if (read != held && read != decltype(read)()) {
                set(read);
                filled = true;
            }
        };
        fill(id3->Title(), copy.Title(), [&](const std::string& text) { copy.SetTitle(text); });
        fill(id3->Album(), copy.Album(), [&](const std::string& text) { copy.SetAlbum(text); });
        fill(id3->Artist(), copy.Artist(), [&](const std::string& text) { copy.SetArtist(text); });
        fill(id3->Year(), copy.Year(), [&](const std::string& text) { copy.SetYear(text); });
        fill(id3->Genre(), copy.Genre(), [&](const std::string& text) { copy.SetGenre(text); });
        fill(id3->Comments(), copy.Comments(), [&](const std::string& text) { copy.SetComments(text); });
        fill(id3->TrackNumber(), copy.TrackNumber(), [&](int number) { copy.SetTrackNumber(number); });
        fill(id3->TrackCount(), copy.TrackCount(), [&](int count) { copy.SetTrackCount(count); });
        if (!filled && metadata.Markers().Empty()) {
            write(*id3);
            return;
        }
        copy.AddChapters(metadata.Markers(), frameRate, frameCount);
        write(copy);
        return;
    }
    MetaData converted = ID3Copy(metadata);
    auto& id3 = static_cast<MetaDataImplID3&>(converted.MutableImpl());
    id3.AddChapters(metadata.Markers(), frameRate, frameCount);
    write(id3);
}

} // namespace

void WriteID3Tag(const std::string& path, const MetaData& metadata, double frameRate, SampleTime frameCount)
{
    WithID3Tag(metadata, frameRate, frameCount, [&](const MetaDataImplID3& tag) { tag.WriteToMPEGFile(path); });
}

void WriteID3Tag(int fd, const std::string& name, const MetaData& metadata, double frameRate, SampleTime frameCount)
{
    WithID3Tag(metadata, frameRate, frameCount,
               [&](const MetaDataImplID3& tag) { tag.WriteToMPEGFile(fd, name); });
}

ID3Wrapping ID3TagAround(const std::string& name, const MetaData& metadata, double frameRate, SampleTime frameCount)
{
    ID3Wrapping wrapping;
    WithID3Tag(metadata, frameRate, frameCount, [&](const MetaDataImplID3& tag) { wrapping = tag.Wrapping(name); });
    return wrapping;
}

} // namespace PN
