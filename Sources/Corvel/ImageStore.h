#pragma once
// The scripts' `image` value and the numbered image store through which
// pictures cross between native code and the scripts.
//
// Native to Scheme: the picture is stored under a new key, the scripts'
// "get-image" turns the key into their image object, and the key is released.
// Scheme to native: the scripts' "store-image" stores their object and
// returns the key, the picture is taken out and the key released. Either way
// an entry lives for one conversion only.
//
// The store may be used from any thread; a picture is only ever freed on the
// main thread (the toolkit's pictures count their references without atomics).

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>

class wxImage;

namespace PN {

class image {
public:
    // An empty picture and an empty name.
    image();
    // Shares the picture's pixel data (the toolkit counts the references).
    explicit image(const wxImage& picture, const std::string& cacheFile = std::string());
    image(const image& other);
    image& operator=(const image& other);
    // The picture is released on the main thread.
    ~image();

    // Never null: a value without a picture holds an empty one.
    const wxImage& Picture() const { return *picture_; }
    const std::string& CacheFile() const { return cacheFile_; }

    bool IsEmpty() const;
    // Whether both share one pixel buffer; pixels are never compared.
    bool SameImage(const image& other) const;
    // The picture encoded as PNG or JPEG; empty (and logged) on failure.
    std::string AsPNG() const;
    std::string AsJPEG() const;

private:
    boost::shared_ptr<wxImage> picture_;
    std::string cacheFile_;
};

// Keys start at 1 and are never handed out twice in a process.
int StoreImage(const image& value);
// An unknown key is reported as an assertion; nothing else happens.
void ReleaseImage(int key);
// A copy of the stored value. An unknown key is reported as an assertion and
// gives an empty value (kept under that key).
image GetImage(int key);
// Entries now in the store, for the tests.
size_t ImageStoreSize();

} // namespace PN
