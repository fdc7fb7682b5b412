// The overview store on a damaged file: the first eight bytes are the offset
// to load from, the rest is the store; loaded as one tree and as channels.
#include "FuzzFile.h"

#include "PreviewCache/CacheCache.h"
#include "Utils/Logging.h"

#include <cstring>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (PN::SetLogSink([](PN::LogLevel, const std::string&) {}), true);
    (void)quiet;
    if (size < 9)
        return 0;
    long long offset;
    std::memcpy(&offset, data, sizeof offset);
    PN::Fuzz::MemoryFile file(data + 8, size - 8);
    try {
        PN::CacheCache store(file.Path());
        if (offset & 1)
            store.LoadMC(offset >> 1);
        else
            store.Load(offset >> 1);
    } catch (const std::exception&) {
    }
    return 0;
}
