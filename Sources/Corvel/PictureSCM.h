#pragma once
// The toolkit's pictures as the scripts' image objects, through the image
// store (ImageStore.h). In Guile mode.

#include "Utils/GuileUtils/SCMFwd.h"

#include <wx/image.h>

#include <string>
#include <utility>

namespace PN {

// The scripts' object for a picture and the name kept with it ("get-image").
SCM ToSCM(const std::pair<wxImage, std::string>& picture);
SCM ToSCM(const wxImage& picture);

// The picture of a scripts' object ("store-image"); a call that does not
// complete gives an empty picture.
template <>
struct FromSCMHelper<wxImage> {
    static wxImage Impl(SCM value, unsigned long position, const char* caller);
};

} // namespace PN
