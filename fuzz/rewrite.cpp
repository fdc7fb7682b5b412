// The writers on hostile files: appending metadata to a WAV, RF64, AIFF or CAF
// file that is not what an export would make, then reading the result back.
// The first byte chooses the writer; the rest is the file.
#include "FuzzFile.h"

#include "MetaData/MetaDataImplWAV.h"
#include "SoundFile/AIFFFile.h"
#include "SoundFile/CAFFile.h"
#include "SoundFile/WAVFile.h"
#include "SoundFile/WAVMetaDataWriter.h"
#include "Utils/Logging.h"

#include <exception>
#include <memory>

namespace {

PN::MetaData SomeMetaData(uint8_t choice)
{
    PN::MetaData metadata(std::make_unique<PN::MetaDataImplWAV>(), PN::BextChunk(), PN::SNDMRecords());
    metadata.SetTitle("title");
    metadata.SetTrackNumber(3);
    if (choice & 0x10)
        metadata.SetTimeReference(48000);
    if (choice & 0x20)
        metadata.SetMarkers(PN::Markers({PN::Marker(10, "a"), PN::Marker(20, ""), PN::Marker(30, "long")}, true));
    if (choice & 0x40) {
        PN::SNDMRecords records;
        records.Set(PN::FourCC(0xA9524154), "5");
        metadata.SetSNDMRecords(records);
    }
    return metadata;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (PN::SetLogSink([](PN::LogLevel, const std::string&) {}), true);
    (void)quiet;
    if (size < 1)
        return 0;
    const uint8_t choice = data[0];
    PN::Fuzz::MemoryFile file(data + 1, size - 1);
    const PN::MetaData metadata = SomeMetaData(choice);
    PN::MetaData readBack;
    try {
        switch (choice & 3) {
        case 0:
            if (PN::RewriteWAVMetadata(file.FD(), file.Path(), metadata))
                PN::ExtractWAVMetaData(file.Path(), readBack);
            break;
        case 1:
            if (PN::RewriteAIFFMetadata(file.FD(), file.Path(), metadata))
                PN::ExtractAIFFMetaData(file.Path(), readBack);
            break;
        case 2:
            if (PN::WriteCAFMetaData(file.FD(), file.Path(), metadata))
                PN::ExtractCAFMetaData(file.Path(), readBack);
            break;
        default:
            // A failed rewrite must leave the file as it was.
            if (!PN::RewriteWAVMetadata(file.FD(), file.Path(), metadata) &&
                file.Contents() != std::string(reinterpret_cast<const char*>(data + 1), size - 1))
                __builtin_trap();
            break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
