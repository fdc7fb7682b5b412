#pragma once
// Images to and from the scripts. The scripts' image objects live in the
// toolkit's image store, a layer above this one: it installs the two
// conversions at start-up. Until then an image reaches Scheme as the path of
// its cache file.
//
// From Scheme: a pair (MIME type . string of bytes) is decoded; a string is
// the path of an image cache file; anything else goes to the installed store.

#include "MetaData/Image.h"
#include "Utils/GuileUtils/SCMFwd.h"

#include <functional>

namespace PN {

struct ImageSCMStore {
    std::function<SCM(const Image&)> toScheme;
    // Takes the scripts' image object; raises a Scheme error for other values.
    std::function<Image(SCM value, unsigned long position, const char* caller)> fromScheme;
};
void SetImageSCMStore(ImageSCMStore store);

SCM ToSCM(const Image& image);

template <>
struct FromSCMHelper<Image> {
    static Image Impl(SCM value, unsigned long position, const char* caller);
};

} // namespace PN
