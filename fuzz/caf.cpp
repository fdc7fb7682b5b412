// CAF chunk walking and the "info" chunk.
#include "FuzzFile.h"

#include "SoundFile/CAFFile.h"
#include "Utils/Logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (PN::SetLogSink([](PN::LogLevel, const std::string&) {}), true);
    (void)quiet;
    PN::Fuzz::MemoryFile file(data, size);
    PN::MetaData metadata;
    // The result is ignored because refusing the input is as good an outcome as reading it; only
    // the parsing matters.
    PN::ExtractCAFMetaData(file.Path(), metadata);
    return 0;
}
