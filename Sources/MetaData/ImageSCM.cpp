/*
 * Passes images between native code and Scheme through two callbacks kept in one process-wide
 * slot. Writing uses the installed toScheme when there is one and the cache file path otherwise.
 * Reading tests for a pair, then a string, and turns to the installed fromScheme last. Both
 * conversions assert Guile mode before they touch a value.
 */
#include "MetaData/ImageSCM.h"

#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/ProcessSlot.h"

#include <libguile.h>

#include <mutex>

namespace PN {
namespace {

using StoreSlot = ProcessSlot<struct ImageSCMStoreTag, ImageSCMStore>;

ImageSCMStore CurrentStore()
{
    return StoreSlot::Get();
}

bool HasSchemeStore()
{
    return StoreSlot::With([](const ImageSCMStore& store) { return bool(store.fromScheme); });
}

} // namespace

void SetImageSCMStore(ImageSCMStore store)
{
    StoreSlot::Set(std::move(store));
}

SCM ToSCM(const Image& image)
{
    AssertGuileMode();
    // Called through a local copy, so replacing the store meanwhile cannot destroy the function
    // being run.
    ImageSCMStore store = CurrentStore();
    if (store.toScheme)
        return store.toScheme(image);
    return ToSCM(image.CacheFile());
}

Image FromSCMHelper<Image>::Impl(SCM value, unsigned long position, const char* caller)
{
    AssertGuileMode();
    if (scm_is_pair(value)) {
        // Both halves are checked before any native text exists, so a Scheme
        // error leaves nothing behind.
        SCM mime = scm_car(value), bytes = scm_cdr(value);
        if (!scm_is_string(mime))
            scm_wrong_type_arg_msg(caller, int(position), mime, "string");
        if (!scm_is_string(bytes))
            scm_wrong_type_arg_msg(caller, int(position), bytes, "string");
        return Image(FromSCM<std::string>(mime, position, caller), BytesFromSCM(bytes, position, caller));
    }
    if (scm_is_string(value))
        return ImageFromCacheFile(FromSCM<std::string>(value, position, caller));
    // Asks without holding a copy, because a Scheme error jumps out past C++ destructors.
    if (!HasSchemeStore())
        scm_wrong_type_arg_msg(caller, int(position), value, "image");
    return CurrentStore().fromScheme(value, position, caller);
}

} // namespace PN
