/*
 * Writes the source format and the common tags to saved values and reads them back. One table of
 * keys, getters and setters drives the texts in both directions, so a key cannot differ between
 * them. Reading tags resets them and then runs UpdateFromValue, which sets a field only when its
 * value differs and reports whether it set any.
 */
#include "MetaData/ImportedFormatSerial.h"

#include "Utils/Serial.h"

namespace PN {
namespace {

struct TextField {
    const char* key;
    std::string (MetaData::*get)() const;
    void (MetaData::*set)(const std::string&);
};
const TextField kTextFields[] = {
    {"title", &MetaData::Title, &MetaData::SetTitle},       {"album", &MetaData::Album, &MetaData::SetAlbum},
    {"artist", &MetaData::Artist, &MetaData::SetArtist},    {"year", &MetaData::Year, &MetaData::SetYear},
    {"genre", &MetaData::Genre, &MetaData::SetGenre},       {"comments", &MetaData::Comments, &MetaData::SetComments},
};

} // namespace

void ImportedFormatToSerial(Serial::MyValue v, const ImportedFormat& format)
{
    v.Member("bit-depth").Set(format.bitDepth);
    v.Member("floating-point").Set(format.floatingPoint);
    v.Member("codec").Set(format.codec);
    v.Member("frame-rate").Set(format.frameRate);
    v.Member("is-movie").Set(format.isMovie);
}

void ImportedFormatFromSerial(Serial::MyConstValue v, ImportedFormat& format)
{
    v.Member("bit-depth").Get(format.bitDepth);
    v.Member("floating-point").Get(format.floatingPoint);
    v.Member("codec").Get(format.codec);
    v.Member("frame-rate").Get(format.frameRate);
    // Cleared first so that a value without the key cannot leave an earlier true in place.
    format.isMovie = false;
    v.GetOptional("is-movie", format.isMovie);
    if (v.HasMember("metadata"))
        FromValue(v.Member("metadata"), format.metadata);
}

// Left-out texts and zero numbers come back through the default MetaData that reading starts from.
// Artwork is not written here, though UpdateFromValue accepts it.
void ToValue(Serial::MyValue v, const MetaData& metadata)
{
    for (const TextField& field : kTextFields) {
        std::string text = (metadata.*field.get)();
        if (!text.empty())
            v.Member(field.key).Set(text);
    }
    if (int number = metadata.TrackNumber())
        v.Member("track").Set(number);
    if (int count = metadata.TrackCount())
        v.Member("track-count").Set(count);
}

// The reset comes before the type test, so a value that is not an object yields default tags.
void FromValue(Serial::MyConstValue v, MetaData& metadata)
{
    metadata = MetaData();
    metadata.UpdateFromValue(v);
}

bool MetaData::UpdateFromValue(Serial::MyConstValue v)
{
    MetaData& metadata = *this;
    if (v.Type() != Serial::obj_type)
        return false;
    bool changed = false;
    for (const TextField& field : kTextFields) {
        std::string text;
        // A present but empty text clears the field. Equal text skips the setter, which would
        // unshare the body for nothing.
        if (v.GetOptional(field.key, text) && text != (metadata.*field.get)()) {
            (metadata.*field.set)(text);
            changed = true;
        }
    }
    // One variable serves both numbers: with "track" 3 and no "track-count", the second test fails
    // before the leftover 3 is compared.
    int number = 0;
    if (v.GetOptional("track", number) && number != metadata.TrackNumber()) {
        metadata.SetTrackNumber(number);
        changed = true;
    }
    if (v.GetOptional("track-count", number) && number != metadata.TrackCount()) {
        metadata.SetTrackCount(number);
        changed = true;
    }
    std::string path;
    if (v.GetOptional("artwork", path)) {
        // The cache file's picture is decoded again, so compare by content.
        Image image = ImageFromCacheFile(path);
        Image current = metadata.Artwork();
        if (image.MimeType() != current.MimeType() || image.Encoded() != current.Encoded()) {
            metadata.SetArtwork(image);
            changed = true;
        }
    }
    return changed;
}

} // namespace PN
