// WAV, RF64 and AMB chunk walking, markers and metadata chunks.
#include "FuzzFile.h"

#include "SoundFile/WAVFile.h"
#include "Utils/Logging.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (PN::SetLogSink([](PN::LogLevel, const std::string&) {}), true);
    (void)quiet;
    PN::Fuzz::MemoryFile file(data, size);
    // A std::exception here counts as refusing the input, and the layout read below still runs on
    // the same file.
    try {
        PN::WAVFile wav(file.Path(), true);
        PN::MetaData metadata = wav.ToMetaData();
        (void)metadata.Title();
        (void)metadata.TimeReference();
    } catch (const std::exception&) {
    }
    PN::SampleTime frames;
    int64_t offset;
    int bytes, channels;
    double rate;
    // This call stands outside the try, so an exception from it would leave the function. Its
    // outputs are not read.
    PN::ReadWAVLayout(file.Path(), frames, offset, bytes, rate, channels);
    return 0;
}
