// The scripts' procedures on images and the image store.

#include "Corvel/CorvelSchemeTypes.h"

#include <wx/image.h>

#include <mutex>

namespace PN {
namespace {

// These three share the Scheme name new-image: its dispatcher entry in the table below lists them,
// so another form needs a function here and a place there.
image new_image_default() { return image(); }
image new_image_of(wxImage picture) { return image(picture); }
image new_image_named(wxImage picture, StdStringObject name) { return image(picture, *name.text); }

bool image_image_empty(Self<image> self) { return self->IsEmpty(); }
bool image_same_image(Self<image> self, const image& other) { return self->SameImage(other); }
std::string image_image_cache_file(Self<image> self) { return self->CacheFile(); }
// PNG and JPEG data are binary and can hold zero bytes, so they cross through BytesToSCM and not
// as a std::string like the cache file's path.
SCM image_image_as_png(Self<image> self) { return BytesToSCM(self->AsPNG()); }
SCM image_image_as_jpg(Self<image> self) { return BytesToSCM(self->AsJPEG()); }

// The script keeps the int key that store-image returns and passes it to get-image or
// release-image.
int store_image(const image& value) { return StoreImage(value); }
void release_image(int key) { ReleaseImage(key); }
image get_image(int key) { return GetImage(key); }

} // namespace

void RegisterImageSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_DISPATCHER("new-image", "new_image", new_image_default, new_image_of, new_image_named),
        PN_SCHEME_PROCEDURE("image-image-empty", image_image_empty),
        PN_SCHEME_PROCEDURE("image-same-image", image_same_image),
        PN_SCHEME_PROCEDURE("image-image-cache-file", image_image_cache_file),
        PN_SCHEME_PROCEDURE("image-image-as-png", image_image_as_png),
        PN_SCHEME_PROCEDURE("image-image-as-jpg", image_image_as_jpg),
        PN_SCHEME_CLASS_PROCEDURES("image", image),
        PN_SCHEME_PROCEDURE("store-image", store_image),
        PN_SCHEME_PROCEDURE("release-image", release_image),
        PN_SCHEME_PROCEDURE("get-image", get_image),
    };
    // A repeated call adds nothing; should AddSchemeProcedures throw, the flag stays unset and the
    // next call tries again.
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
