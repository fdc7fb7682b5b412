// Restoring a saved sample cache file from a damaged or hostile save: the
// input's first line is the saved handle (lenient JSON, its "filename"
// replaced by the rest of the input as a file), which is restored and read.
#include "FuzzFile.h"

#include "SoundFile/SoundCacheFile.h"
#include "Utils/CacheFolder.h"
#include "Utils/Logging.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        PN::SetLogSink([](PN::LogLevel, const std::string&) {});
        char folder[] = "/tmp/pn-fuzz-cache-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        PN::SetCacheFolder(folder);
        return true;
    }();
    (void)ready;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t lineEnd = input.find('\n');
    if (lineEnd == std::string::npos)
        return 0;
    PN::Fuzz::MemoryFile file(data + lineEnd + 1, size - lineEnd - 1);
    PN::Serial::Value saved;
    try {
        PN::Serial::ParseLenient(input.substr(0, lineEnd), saved);
        PN::Serial::MyValue(saved).Member("filename").Set(file.Path());
        PN::SoundCacheFile restored{PN::Serial::MyConstValue(saved)};
        restored.SetUnlinkOnDestroy(true);
        const PN::SoundDataPtr samples = restored.MakeSoundData();
        const int channels = samples->ChannelCount();
        if (channels <= 0 || channels > 64)
            return 0;
        std::vector<float> block(size_t(256) * size_t(channels));
        for (PN::SampleTime at = 0; at < std::min<PN::SampleTime>(samples->MaxFrameCount(), 4096); at += 256)
            samples->GetSamples(block.data(), at, 256);
    } catch (const std::exception&) {
    }
    return 0;
}
