/*
 * Turns the comments of a file into metadata and builds the comments an export writes. On reading,
 * VorbisCommentReader tries a comment as a picture or a chapter and otherwise keeps it as an item;
 * once the comments are in, MetaDataFromVorbisComments passes on the items and the pictures not
 * chosen, and Apply adds markers and artwork. On writing, VorbisCommentsForExport gathers fields,
 * pictures, chapters and the encoder, in that order. Chapters and pictures that parse are held
 * apart from the items, so rebuilding them on export does not double them.
 */
#include "MetaData/VorbisComments.h"

#include "MetaData/MetaDataImplAPE.h"
#include "MetaData/MetaDataImplFLAC.h"
#include "MetaData/MetaDataImplMP4.h"
#include "Utils/Base64.h"
#include "Utils/Logging.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <stdexcept>
#include <vector>

namespace PN {
namespace {

// Only the text is lowered, so the prefix must be given in lower case; an upper-case letter in it
// would never match.
bool StartsWithIgnoringCase(const std::string& text, size_t at, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i)
        if (at + i >= text.size() || std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i])
            return false;
    return true;
}

// The whole text as a number (no spaces, nothing left over).
template <typename T>
bool ReadNumber(const std::string& text, T& out)
{
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a leading minus but no plus, so the plus is stepped over here.
    if (first != last && *first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, out);
    return error == std::errc() && end == last && first != last;
}

// The width is a minimum: 7 at width 3 gives "007", while 1000 keeps its four digits.
std::string Digits(long long value, int width)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, value);
    return text;
}

std::string UpToNul(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

bool EqualsIgnoringCase(const std::string& text, const char* name)
{
    return text.size() == std::char_traits<char>::length(name) && StartsWithIgnoringCase(text, 0, name);
}

// In lower case because EqualsIgnoringCase lowers only its first argument.
constexpr const char* kPictureComment = "metadata_block_picture";
constexpr const char* kEncoder = "Peltrane";

// The caller must have checked that four bytes are there from `at` on; the index is not checked
// here.
uint32_t BigEndian32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

uint32_t BigEndian16(const std::string& bytes, size_t at)
{
    return uint32_t(static_cast<unsigned char>(bytes[at])) << 8 | static_cast<unsigned char>(bytes[at + 1]);
}

void AppendBigEndian32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Width, height and bits per pixel from a PNG's IHDR chunk or a JPEG's frame
// header; false for anything else.
bool ReadPictureHeader(const std::string& bytes, FLACPicture& picture)
{
    // The 8-byte signature and the 4-byte chunk length put the chunk name at 12, width at 16,
    // height at 20, bit depth at 24 and colour type at 25, hence at least 26 bytes.
    if (bytes.size() >= 26 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && bytes.compare(12, 4, "IHDR") == 0) {
        picture.width = BigEndian32(bytes, 16);
        picture.height = BigEndian32(bytes, 20);
        const uint32_t bits = static_cast<unsigned char>(bytes[24]);
        switch (bytes[25]) {
        case 0: picture.depth = bits; break;     // grey
        case 2: picture.depth = bits * 3; break; // RGB
        case 3:                                  // palette of 8-bit RGB entries
            picture.depth = 24;
            // With a palette the bit depth is the size of an index: 4 bits give 1 << 4 = 16
            // entries. The bound keeps a nonsense depth from shifting too far.
            picture.colours = bits < 16 ? 1u << bits : 0;
            break;
        case 4: picture.depth = bits * 2; break; // grey and alpha
        case 6: picture.depth = bits * 4; break; // RGBA
        default: return false;
        }
        return true;
    }
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
        return false;
    // Walks the JPEG segments from just after the start marker until a frame header turns up.
    // Every pass moves forward or returns, so damaged data cannot loop forever.
    for (size_t at = 2; at + 4 <= bytes.size();) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF)
            return false;
        const unsigned marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // no length
            at += 2;
            continue;
        }
        const uint32_t length = BigEndian16(bytes, at + 2);
        // The markers C0 to CF start a frame, except C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic coding conditions).
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // The last byte read below is at + 9, the number of components.
            if (length < 8 || at + 10 > bytes.size())
                return false;
            picture.height = BigEndian16(bytes, at + 5);
            picture.width = BigEndian16(bytes, at + 7);
            // Sample precision times components: 8 bits and 3 components give 24.
            picture.depth = uint32_t(static_cast<unsigned char>(bytes[at + 4])) * static_cast<unsigned char>(bytes[at + 9]);
            return true;
        }
        if (marker == 0xD9 || marker == 0xDA || length < 2)
            return false; // no frame header before the image data
        // The length counts its own two bytes but not the two of the marker.
        at += 2 + length;
    }
    return false;
}

std::string MimeTypeOfBytes(const std::string& bytes)
{
    if (bytes.compare(0, 4, "\x89PNG") == 0)
        return "image/png";
    if (bytes.compare(0, 2, "\xFF\xD8") == 0)
        return "image/jpeg";
    return std::string();
}

// Older exports' names beside which the standard ones are written: DATE
// after YEAR, COMMENT after DESCRIPTION, and TRACKNUMBER=n/m as TRACKNUMBER=n
// with TRACKTOTAL=m; a standard name the comments hold already is not added.
TagFieldList WithStandardNames(const TagFieldList& items)
{
    // These are looked up in the whole input before the loop, so a DATE or COMMENT that comes
    // after the YEAR or DESCRIPTION still prevents an added one.
    const bool hasDate = !GetTagField(items, "DATE").empty();
    const bool hasComment = !GetTagField(items, "COMMENT").empty();
    bool hasTotal = !GetTagField(items, "TRACKTOTAL").empty() || !GetTagField(items, "TOTALTRACKS").empty();
    bool dated = hasDate;
    TagFieldList out;
    for (const auto& [name, value] : items) {
        const size_t slash = value.find('/');
        if (EqualsIgnoringCase(name, "tracknumber") && !hasTotal && slash != std::string::npos) {
            AddTagField(out, name, value.substr(0, slash));
            // "4/12" gives number 4 and total 12; "4/" and "4/0" give the number alone.
            if (const std::string count = value.substr(slash + 1); !count.empty() && std::atoi(count.c_str()) != 0)
                AddTagField(out, "TRACKTOTAL", count);
            hasTotal = true;
            continue;
        }
        AddTagField(out, name, value);
        if (EqualsIgnoringCase(name, "year") && !dated) {
            AddTagField(out, "DATE", value);
            dated = true;
        } else if (EqualsIgnoringCase(name, "description") && !hasComment) {
            AddTagField(out, "COMMENT", value);
        }
    }
    return out;
}

} // namespace

// Splits the name into prefix, number and suffix: "CHAPTER001NAME" has its number at 7 to 9 and a
// suffix of four characters. Nothing is stored until the part concerned has been checked, so a
// refused comment leaves the chapters as they were.
bool VorbisChapters::Add(const std::string& name, const std::string& value)
{
    constexpr size_t kPrefix = 7; // "chapter"
    if (!StartsWithIgnoringCase(name, 0, "chapter"))
        return false;
    // Three characters of number as other programs write them; more digits
    // too, so that the chapters from the thousandth on read back.
    size_t end = kPrefix;
    // A sign counts towards the three characters, so "chapter+01" is chapter 1.
    if (end < name.size() && (name[end] == '-' || name[end] == '+'))
        ++end;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])))
        ++end;
    int number = 0;
    if (end - kPrefix < 3 || !ReadNumber(name.substr(kPrefix, end - kPrefix), number))
        return false;
    const size_t suffix = name.size() - end;
    // Taken but not stored, so a URL alone does not create a chapter.
    if (suffix == 3 && StartsWithIgnoringCase(name, end, "url"))
        return true;
    if (suffix == 4 && StartsWithIgnoringCase(name, end, "name")) {
        // Indexing the map creates the chapter if needed, so name and time may come in either
        // order. A name without a time gives a chapter at 0 seconds, and a repeated name replaces
        // the earlier one.
        chapters_[number].name = value;
        return true;
    }
    if (suffix != 0)
        return false;

    // Splits at the colons and skips empty parts other than a leading one: "1::2:3" still gives
    // three parts, while ":1:2:3" gives four and is refused.
    std::vector<std::string> parts;
    for (size_t at = 0; at <= value.size();) {
        const size_t colon = std::min(value.find(':', at), value.size());
        if (colon > at || parts.empty())
            parts.push_back(value.substr(at, colon - at));
        at = colon + 1;
    }
    int hours = 0, minutes = 0;
    double seconds = 0;
    // from_chars also reads "inf" and "nan" as doubles; the finite check keeps them out of the
    // later conversion to a frame position.
    if (parts.size() != 3 || !ReadNumber(parts[0], hours) || !ReadNumber(parts[1], minutes) ||
        !ReadNumber(parts[2], seconds) || !std::isfinite(seconds))
        return false;
    // "01:02:03.500" becomes 3.5 + 3600 + 120 = 3723.5 seconds.
    chapters_[number].seconds = seconds + hours * 3600.0 + minutes * 60.0;
    return true;
}

Markers VorbisChapters::ToMarkers(double frameRate) const
{
    // The map is sorted by number, so the order in the file does not matter. A chapter at 1.5
    // seconds and 44100 frames per second lands on frame 66150.
    Markers markers;
    for (const auto& [number, chapter] : chapters_)
        markers.Add(Marker(static_cast<SampleTime>(chapter.seconds * frameRate), chapter.name), false);
    return markers;
}

// Takes off whole hours, minutes and seconds in frames, then truncates the rest to milliseconds.
// Frame 100000 at 44100 leaves 11800 frames after 2 seconds, giving "00:00:02.267"; read back that
// is frame 99974, so times are exact only to the millisecond. The frame rate must not be zero.
std::string VorbisChapterTime(SampleTime position, double frameRate)
{
    const double p = double(position), r = frameRate;
    const double h = std::floor(p / r / 3600);
    double q = std::trunc(p - h * r * 3600);
    const double m = std::floor(q / r / 60);
    q = std::trunc(q - m * r * 60);
    const double s = std::floor(q / r);
    const double ms = std::trunc(std::trunc(q - s * r) * 1000 / r);
    return Digits((long long)h, 2) + ":" + Digits((long long)m, 2) + ":" + Digits((long long)s, 2) + "." +
           Digits((long long)ms, 3);
}

// The chain of && reads the fields in block order and stops at the first that does not fit, so
// after a false return the picture may be partly filled. Bytes after the picture data are ignored.
bool ParseFLACPicture(const std::string& block, FLACPicture& picture)
{
    size_t at = 0;
    auto number = [&](uint32_t& out) {
        // `at` never passes the end of the block, so the subtraction cannot wrap; comparing the
        // remainder also avoids overflow from a huge stored length.
        if (block.size() - at < 4)
            return false;
        out = BigEndian32(block, at);
        at += 4;
        return true;
    };
    auto text = [&](std::string& out) {
        uint32_t length = 0;
        if (!number(length) || block.size() - at < length)
            return false;
        out = block.substr(at, length);
        at += length;
        return true;
    };
    return number(picture.type) && text(picture.mimeType) && text(picture.description) && number(picture.width) &&
           number(picture.height) && number(picture.depth) && number(picture.colours) && text(picture.data);
}

// The field order must stay the one ParseFLACPicture reads.
std::string RenderFLACPicture(const FLACPicture& picture)
{
    std::string block;
    AppendBigEndian32(block, picture.type);
    AppendBigEndian32(block, static_cast<uint32_t>(picture.mimeType.size()));
    block += picture.mimeType;
    AppendBigEndian32(block, static_cast<uint32_t>(picture.description.size()));
    block += picture.description;
    for (uint32_t value : {picture.width, picture.height, picture.depth, picture.colours})
        AppendBigEndian32(block, value);
    AppendBigEndian32(block, static_cast<uint32_t>(picture.data.size()));
    block += picture.data;
    return block;
}

FLACPicture FrontCoverPicture(const Image& artwork)
{
    FLACPicture picture;
    picture.mimeType = artwork.MimeType();
    picture.data = artwork.Encoded();
    if (picture.mimeType.empty())
        picture.mimeType = MimeTypeOfBytes(picture.data);
    // The header may have set some fields before it was refused, so the fallback sets width,
    // height and depth anew. The max keeps a negative size from turning into a huge unsigned one.
    if (!ReadPictureHeader(picture.data, picture)) {
        picture.width = static_cast<uint32_t>(std::max(0, artwork.Width()));
        picture.height = static_cast<uint32_t>(std::max(0, artwork.Height()));
        picture.depth = 24;
    }
    return picture;
}

// Lower is better: the front cover, then any picture but a file icon.
int PictureChoice::Rank(uint32_t type)
{
    // Types 1 and 2 are the file icons of the FLAC picture type list.
    return type == FLACPicture::kFrontCover ? 0 : type == 1 || type == 2 ? 2 : 1;
}

void PictureChoice::Offer(FLACPicture picture)
{
    if (picture.data.empty())
        return;
    // Rendered before the picture is moved from below, and before the URL test, so that Others
    // returns linked pictures too.
    offered_.push_back(RenderFLACPicture(picture));
    if (picture.mimeType == "-->") // "-->": the data is a URL, kept but never the artwork
        return;
    // Of pictures of one rank the last is kept, as it always was.
    if (!chosen_ || Rank(picture.type) <= Rank(picture_.type)) {
        picture_ = std::move(picture);
        chosen_ = true;
        // Others leaves out the chosen picture by this index, not by content, so an identical
        // second copy is kept.
        chosenIndex_ = offered_.size() - 1;
    }
}

std::vector<std::string> PictureChoice::Others() const
{
    std::vector<std::string> others;
    for (size_t i = 0; i < offered_.size(); ++i)
        if (!chosen_ || i != chosenIndex_)
            others.push_back(offered_[i]);
    return others;
}

Image PictureChoice::Chosen(const std::string& path) const
{
    if (!chosen_)
        return Image();
    try {
        // A picture without a MIME type is judged by its first bytes; for neither PNG nor JPEG the
        // type stays empty.
        const std::string mimeType = picture_.mimeType.empty() ? MimeTypeOfBytes(picture_.data) : picture_.mimeType;
        return Image(mimeType, picture_.data);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "The picture of " << path << " is not kept: " << e.what();
        return Image();
    }
}

void VorbisCommentReader::AddEntry(const std::string& stored)
{
    const std::string text = UpToNul(stored);
    // The first equals sign divides the entry, so "TITLE=a=b" has the value "a=b". The text was
    // cut at the NUL before, so an equals sign behind it does not count.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        return;
    AddComment(text.substr(0, equals), text.substr(equals + 1));
}

void VorbisCommentReader::AddComment(const std::string& name, const std::string& value)
{
    if (EqualsIgnoringCase(name, kPictureComment)) {
        // A picture that does not decode stays a comment: it is not ours to drop.
        FLACPicture picture;
        try {
            if (ParseFLACPicture(Base64Decode(value), picture)) {
                pictures_.Offer(std::move(picture));
                return;
            }
        } catch (const std::invalid_argument&) {
        }
        // Reached both when the base64 decoding throws and when the block's lengths do not fit;
        // the comment then joins the items unchanged.
        PN_LOG_WARN << "A " << name << " comment is not a picture; kept as a comment";
    } else if (chapters_.Add(name, value)) {
        return;
    }
    AddTagField(items_, name, value);
}

// Without chapters or a usable picture the metadata keeps the markers and artwork it had.
void VorbisCommentReader::Apply(MetaData& metadata, double frameRate, const std::string& path) const
{
    if (!chapters_.IsEmpty())
        metadata.SetMarkers(chapters_.ToMarkers(frameRate));
    if (!pictures_.IsEmpty())
        if (const Image artwork = pictures_.Chosen(path); artwork.IsValid())
            metadata.SetArtwork(artwork);
}

MetaData MetaDataFromVorbisComments(const VorbisCommentReader& comments, double frameRate, const std::string& path)
{
    // The chosen picture is not passed here; it becomes the artwork through Apply. OtherPictures
    // holds only the rest, so an export that writes both does not repeat it.
    MetaData metadata(MakeMetaDataImplFLAC(comments.Items(), MetaDataImplWAV(), {}, comments.OtherPictures()),
                      BextChunk(), SNDMRecords());
    comments.Apply(metadata, frameRate, path);
    return metadata;
}

TagFieldList VorbisCommentsForExport(const MetaData& metadata, double frameRate, bool pictureComment)
{
    TagFieldList comments;
    // The kind of tag decides: Vorbis-comment items are carried over whole, while other tags are
    // rebuilt from the common fields followed by ExtraComments.
    if (const auto* flac = dynamic_cast<const MetaDataImplFLAC*>(&metadata.Impl())) {
        comments = WithStandardNames(flac->Items());
        // Ours is written anew at the end and replaces whatever program wrote
        // the file before: readers show one encoder.
        std::erase_if(comments, [](const auto& comment) { return EqualsIgnoringCase(comment.first, "encoder"); });
    } else {
        const std::pair<const char*, std::string> fields[] = {
            {"TITLE", metadata.Title()}, {"ALBUM", metadata.Album()}, {"ARTIST", metadata.Artist()},
            {"DATE", metadata.Year()},   {"GENRE", metadata.Genre()}, {"COMMENT", metadata.Comments()},
        };
        // A value is cut at its first NUL, and a field left empty by that is not written.
        for (const auto& [name, value] : fields)
            if (const std::string text = UpToNul(value); !text.empty())
                AddTagField(comments, name, text);
        if (metadata.TrackNumber() != 0)
            AddTagField(comments, "TRACKNUMBER", std::to_string(metadata.TrackNumber()));
        if (metadata.TrackCount() != 0)
            AddTagField(comments, "TRACKTOTAL", std::to_string(metadata.TrackCount()));
        // Tags beyond the common fields, under the names other programs read.
        for (const auto& [name, value] : ExtraComments(metadata))
            AddTagField(comments, name, UpToNul(value));
    }
    if (pictureComment)
        if (const Image artwork = metadata.Artwork(); artwork.IsValid() && !artwork.Encoded().empty())
            AddTagField(comments, "METADATA_BLOCK_PICTURE", Base64Encode(RenderFLACPicture(FrontCoverPicture(artwork))));
    // These are complete PICTURE block bodies already, so they need only the base64 step.
    if (pictureComment)
        if (const auto* flac = dynamic_cast<const MetaDataImplFLAC*>(&metadata.Impl()))
            for (const std::string& picture : flac->OtherPictures())
                AddTagField(comments, "METADATA_BLOCK_PICTURE", Base64Encode(picture));
    int i = 0;
    for (const Marker& marker : metadata.Markers().List()) {
        // Numbers follow the marker list from 1: "chapter001" holds the time and "chapter001name"
        // the name. From the thousandth marker on the number has four digits, which
        // VorbisChapters::Add accepts.
        const std::string key = "chapter" + Digits(++i, 3);
        AddTagField(comments, key, VorbisChapterTime(marker.Position(), frameRate));
        AddTagField(comments, key + "name", marker.Name());
    }
    AddTagField(comments, "ENCODER", kEncoder);
    return comments;
}

// ExtraComments filters by this list, and the export writes the common fields itself; a name
// missing here could therefore be written twice.
bool CommonFieldComment(const std::string& name)
{
    static const char* const kNames[] = {"TITLE",       "ALBUM",       "ARTIST",      "DATE",
                                         "YEAR",        "GENRE",       "COMMENT",     "DESCRIPTION",
                                         "TRACKNUMBER", "TRACKTOTAL",  "TOTALTRACKS", "ENCODER",
                                         kPictureComment, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK"};
    for (const char* common : kNames)
        if (strcasecmp(name.c_str(), common) == 0)
            return true;
    return false;
}

// Asks for the concrete tag type in turn and uses the first that fits; a type not named here gives
// an empty list.
TagFieldList ExtraComments(const MetaData& metadata)
{
    TagFieldList comments;
    if (const auto* flac = dynamic_cast<const MetaDataImplFLAC*>(&metadata.Impl())) {
        for (const auto& [name, value] : flac->Items())
            if (!CommonFieldComment(name) && !value.empty())
                comments.emplace_back(name, value);
    } else if (const auto* id3 = dynamic_cast<const MetaDataImplID3*>(&metadata.Impl())) {
        comments = id3->ExtraComments();
    } else if (const auto* ape = dynamic_cast<const MetaDataImplAPE*>(&metadata.Impl())) {
        // APE keys are words ("Composer", "Album Artist"); comments go by the
        // same words in capitals, the disc as number and total.
        for (const auto& [key, value] : ape->Items()) {
            // Drops spaces and raises the letters, so "Album Artist" becomes "ALBUMARTIST".
            std::string name;
            for (char c : key)
                if (c != ' ')
                    name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // The APE key for the track is "Track", which the common names do not contain, so it
            // needs its own test.
            if (value.empty() || name == "TRACK" || name == "CUESHEET" || CommonFieldComment(name))
                continue;
            if (name == "DISC") {
                const size_t slash = value.find('/');
                // "1/2" gives number 1 and total 2; without a slash substr takes the whole value.
                comments.emplace_back("DISCNUMBER", value.substr(0, slash));
                if (slash != std::string::npos && slash + 1 < value.size())
                    comments.emplace_back("DISCTOTAL", value.substr(slash + 1));
            } else {
                comments.emplace_back(name, value);
            }
        }
    } else if (const auto* mp4 = dynamic_cast<const MetaDataImplMP4*>(&metadata.Impl())) {
        if (!mp4->composer.empty())
            comments.emplace_back("COMPOSER", mp4->composer);
        // Zero stands for not set, and a disc total is written only beside a disc number.
        if (mp4->discNumber != 0) {
            comments.emplace_back("DISCNUMBER", std::to_string(mp4->discNumber));
            if (mp4->discCount != 0)
                comments.emplace_back("DISCTOTAL", std::to_string(mp4->discCount));
        }
        if (mp4->tempo != 0)
            comments.emplace_back("BPM", std::to_string(mp4->tempo));
        if (mp4->compilation)
            comments.emplace_back("COMPILATION", "1");
        // Free text items may bear a common name, and letting those through would repeat a field
        // the export has already written.
        for (const auto& [name, value] : mp4->textItems)
            if (!CommonFieldComment(name) && !value.empty())
                comments.emplace_back(name, value);
    }
    return comments;
}

} // namespace PN
