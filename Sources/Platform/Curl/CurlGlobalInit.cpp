#include "Platform/Curl/Curl.h"

#include <mutex>

namespace PN {

void CurlGlobalInit()
{
    // One guard for every caller: curl_global_init must not run on two
    // threads at once.
    static std::once_flag ready;
    std::call_once(ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace PN
