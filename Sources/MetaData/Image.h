#pragma once
// A shared, immutable picture: its encoded bytes (a whole JPEG or PNG file)
// with their MIME type, the decoded pixels, and the image cache file that
// holds the MIME type, a NUL byte and the bytes. Every distinct (MIME type,
// bytes) pair is written to one cache file per process, in the cache folder
// (Utils/CacheFolder.h: the session folder once start-up sets it), so a
// picture can be named by a path (in saved edit nodes and from the scripts).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PN {

// Decoded pixels, 8-bit RGBA rows from the top; never changed once made.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};
using DecodedPicturePtr = std::shared_ptr<const DecodedPicture>;

class Image {
public:
    // An empty image: no MIME type, bytes or cache file, no picture.
    Image();
    // Decodes JPEG or PNG bytes by their content (the MIME type is kept, not
    // used); undecodable bytes give an image without a picture. The pair is
    // registered with the cache-file store (SystemError when it cannot be
    // written).
    Image(const std::string& mimeType, const std::string& bytes);
    // Keeps the picture and encodes it as JPEG ("image/jpeg"); when encoding
    // fails the image has a picture but no bytes and no cache file.
    explicit Image(DecodedPicturePtr picture);

    bool IsNull() const;
    bool IsValid() const { return !IsNull(); }
    explicit operator bool() const { return IsValid(); }
    int Width() const;
    int Height() const;

    void GetEncoded(std::string& mimeType, std::string& bytes) const;
    const std::string& MimeType() const;
    const std::string& Encoded() const;
    const std::string& CacheFile() const;
    const DecodedPicturePtr& Picture() const;

    // Images are the same when they share one decoded picture: copies are,
    // two decodings of the same bytes are not, two images without a picture are.
    bool Differs(const Image& other) const { return Picture() != other.Picture(); }
    friend bool operator==(const Image& a, const Image& b) { return !a.Differs(b); }

    struct Impl;

    // A hold that does not keep the image alive, for tables that must find an
    // image again while someone else still has it; Watched gives the image
    // back (bytes, MIME type and picture shared), or an empty one once it is gone.
    std::weak_ptr<const Impl> Watch() const { return impl_; }
    static Image Watched(const std::weak_ptr<const Impl>& watch) { return Image(watch.lock()); }

private:
    explicit Image(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    friend Image ImageFromCacheFile(const std::string& path);

    std::shared_ptr<const Impl> impl_;
};

// Decodes JPEG (FF D8) or PNG (89 50) bytes; null for anything else, with a
// line on standard output (nothing for fewer than two bytes).
DecodedPicturePtr ImageFromData(const void* bytes, size_t count);

// The MIME type that JPEG (FF D8) or PNG (89 50) bytes are; empty for others.
std::string PictureMimeType(const std::string& bytes);

// What a PNG or JPEG file's header says of its picture, as picture blocks
// record it: the size, the bits a pixel (a palette picture counts its
// palette's 24) and the palette's colours (0 without one). Zeros for bytes
// without such a header.
struct PictureHeader {
    int width = 0;
    int height = 0;
    int depth = 0;
    int colors = 0;
};
PictureHeader ReadPictureHeader(const std::string& bytes);

// Encodes a picture as a baseline JPEG file; empty on failure.
std::string EncodeJPEG(const DecodedPicture& picture);

// The cache file holding this pair, written the first time the pair is seen;
// empty for an empty pair. Throws SystemError when the file cannot be made.
std::string CacheImageData(const std::string& mimeType, const std::string& bytes);

// Reads an image cache file back (and decodes its picture); an empty path
// gives an empty image. Throws SystemError "ReadCacheFile(), open", "…, fstat"
// or "…, read".
Image ImageFromCacheFile(const std::string& path);

} // namespace PN
