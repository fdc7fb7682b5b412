#include "Effects/FileReading.h"

#include "Effects/SoundInserterEffect.h"
#include "MetaData/ImportedFormat.h"
#include "SoundFile/ReadSoundFile.h"

#include <atomic>
#include <vector>

namespace PN {
namespace {

std::atomic<FileReading> fileReading{FileReading::CopyIntoCache};

} // namespace

void SetFileReading(FileReading reading)
{
    fileReading = reading;
}

FileReading CurrentFileReading()
{
    return fileReading.load();
}

FileReadInPlace ReadFileInPlace(const std::string& path, ImportedFormat& format)
{
    FileReadInPlace read;
    if (fileReading.load() == FileReading::CopyIntoCache)
        return read;
    read.data = ReadSoundFileInPlace(path, format, read.inPlace);
    return read;
}

boost::shared_ptr<SoundInserterEffect> MakeFileNode(const std::string& path, ImportedFormat& format)
{
    ImportedFormat opened = format;
    FileReadInPlace read = ReadFileInPlace(path, opened);
    if (read.inPlace) {
        format = opened;
        // No cache file: the node's filler builds the overview trees only.
        return boost::shared_ptr<SoundInserterEffect>(
            new SoundInserterEffect(read.data, 0, {}, SoundEffectPtr(), false, false, 0, false));
    }
    // A decoder that cannot seek exactly serves one reader: the copy decodes it from the start.
    read = FileReadInPlace();
    SampleTime frames = 0;
    SoundSourcePtr source = ReadSoundFileAsSource(path, format, frames);
    return boost::shared_ptr<SoundInserterEffect>(
        new SoundInserterEffect(source, 0, std::vector<int>(), SoundEffectPtr(), 0, false, 0, false));
}

} // namespace PN
