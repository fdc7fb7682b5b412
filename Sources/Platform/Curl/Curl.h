#pragma once
// libcurl as the program calls it: through the jumps of PN_Curl, which open
// the library at the first call (cmake/PeltraneLazyLibrary.cmake).
#include <curl/curl.h>

// curl.h's macros that check a call's argument count name the real functions.
#undef curl_easy_setopt
#undef curl_easy_getinfo

#include "CurlRenames.h"

namespace PN {

// curl_global_init once for the process, by whichever transfer comes first;
// any thread. Called just before a first transfer rather than at start-up,
// so that a run without one never opens libcurl.
void CurlGlobalInit();

} // namespace PN
