// AIFF and AIFC chunk walking, markers and metadata chunks.
#include "FuzzFile.h"

#include "SoundFile/AIFFFile.h"
#include "Utils/Logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser runs once per process, so the sink that drops log messages is
    // installed on the first input only.
    static const bool quiet = (PN::SetLogSink([](PN::LogLevel, const std::string&) {}), true);
    (void)quiet;
    PN::Fuzz::MemoryFile file(data, size);
    PN::MetaData metadata;
    // The getters run only after a successful extraction.
    if (PN::ExtractAIFFMetaData(file.Path(), metadata)) {
        (void)metadata.Title();
        (void)metadata.TimeReference();
    }
    return 0;
}
