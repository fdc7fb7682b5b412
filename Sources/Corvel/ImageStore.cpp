/*
 * Carries pictures between wxWidgets code and Guile scripts under integer keys, and wraps a
 * wxImage in a shared value that can be encoded. Both directions use one map: ToSCM stores a
 * value, lets the scripts fetch it by key and then releases it, while FromSCMHelper lets the
 * scripts store and then fetches and releases itself. A single mutex guards the map and the
 * counter; it is free again before Guile is called or an unknown key is reported. Encoding goes
 * through Encode and does not touch the store.
 */
#include "Corvel/ImageStore.h"

#include "Corvel/PictureSCM.h"

#include "Utils/Assert.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"

#include <boost/make_shared.hpp>
#include <wx/image.h>
#include <wx/imagjpeg.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace PN {
namespace {

struct Store {
    std::mutex mutex;
    std::map<int, image> entries; // guarded by mutex
    int counter = 0;              // guarded by mutex
};

Store& TheStore()
{
    static Store store;
    return store;
}

std::string Encode(const wxImage& picture, wxImageHandler& handler)
{
    wxMemoryOutputStream stream;
    // The IsOk test comes first, so an empty picture ends in the same logged failure as a handler
    // that cannot write, and the caller gets an empty string.
    if (!picture.IsOk() || !handler.SaveFile(const_cast<wxImage*>(&picture), stream, true)) {
        PN_LOG_ERROR << "ImageAs(), image failed to save.";
        return std::string();
    }
    std::string bytes(stream.GetLength(), '\0');
    stream.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// Reported outside the store's lock: the handler may do anything.
void ReportUnknownKey(int key, const char* function, int line)
{
    Assertion("imageStore.find(num) != imageStore.end()", __FILE__, line, function).Value("num", key);
}

} // namespace

image::image() : picture_(boost::make_shared<wxImage>()) {}

image::image(const wxImage& picture, const std::string& cacheFile)
    : picture_(boost::make_shared<wxImage>(picture)), cacheFile_(cacheFile)
{
}

image::image(const image& other) = default;
image& image::operator=(const image& other)
{
    // Self-assignment has to be skipped: the next line moves picture_ out, so copying from the
    // same object afterwards would leave a null pointer where the other methods dereference one.
    if (this != &other) {
        ReleaseOnMainThread(std::move(picture_));
        picture_ = other.picture_;
        cacheFile_ = other.cacheFile_;
    }
    return *this;
}

image::~image()
{
    ReleaseOnMainThread(std::move(picture_));
}

bool image::IsEmpty() const
{
    return !picture_->IsOk();
}

bool image::SameImage(const image& other) const
{
    return picture_->IsSameAs(*other.picture_);
}

std::string image::AsPNG() const
{
    wxPNGHandler handler;
    return Encode(*picture_, handler);
}

std::string image::AsJPEG() const
{
    wxJPEGHandler handler;
    return Encode(*picture_, handler);
}

int StoreImage(const image& value)
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    // Incrementing and inserting under one lock gives concurrent callers different keys. The first
    // call turns 0 into 1.
    const int key = ++store.counter;
    // A key asked for before it was handed out must not pin an old value.
    store.entries.insert_or_assign(key, value);
    return key;
}

void ReleaseImage(int key)
{
    Store& store = TheStore();
    std::optional<image> released; // destroyed after the lock: its release may post
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        auto it = store.entries.find(key);
        if (it != store.entries.end()) {
            // image declares a copy constructor and therefore has no move constructor, so this
            // copies the pointer. The copy still owns the picture when the entry is erased.
            released.emplace(std::move(it->second));
            store.entries.erase(it);
        }
    }
    if (!released)
        ReportUnknownKey(key, "void release_image(int)", __LINE__);
}

image GetImage(int key)
{
    Store& store = TheStore();
    bool known = true;
    image value;
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        // An unknown key answers an empty image and leaves the store alone,
        // so the key stays free for the value stored under it later.
        auto it = store.entries.find(key);
        if (it == store.entries.end())
            known = false;
        else
            value = it->second;
    }
    if (!known)
        ReportUnknownKey(key, "image get_image(int)", __LINE__);
    return value;
}

size_t ImageStoreSize()
{
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.entries.size();
}

SCM ToSCM(const std::pair<wxImage, std::string>& picture)
{
    int key = 0;
    {
        // The scope ends this local value before Guile runs, which leaves the store's entry to
        // hold the picture during the call.
        const image value(picture.first, picture.second);
        key = StoreImage(value);
    }
    SCM object = CallGuile<SCM>("get-image", key);
    ReleaseImage(key);
    return object;
}

SCM ToSCM(const wxImage& picture)
{
    return ToSCM(std::make_pair(picture, std::string()));
}

wxImage FromSCMHelper<wxImage>::Impl(SCM value, unsigned long, const char*)
{
    const int key = CallGuile<int>("store-image", value);
    // A copy, so the picture outlives the release of its key on the next line.
    const image stored = GetImage(key);
    ReleaseImage(key);
    return stored.Picture();
}

} // namespace PN
