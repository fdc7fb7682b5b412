/*
 * Supplies file formats and decoders whose behaviour a test chooses, without opening a real file.
 * FakeFormat hands decoding and export to the functions it was given and falls back on the base
 * class where one is empty. Decodes makes such a decoding function, which returns a FakeDecoder
 * over a computed ramp.
 */
#include "SoundFile/support/FakeFileFormats.h"

#include <stdexcept>

namespace PN::FormatTest {

FakeDecoder::FakeDecoder(int channels, double rate, PN::SampleTime frames, ImportedFormat format, int* seeks)
    : channels_(channels), rate_(rate), frames_(frames), format_(std::move(format)), seeks_(seeks)
{
}

int FakeDecoder::GetSamples(float* out, int frames)
{
    // With 1000 frames and the position at 990, a request for 64 delivers 10; the next delivers 0
    // but still counts as a read.
    int done = 0;
    for (; done < frames && position_ < frames_; ++done, ++position_)
        for (int c = 0; c < channels_; ++c)
            *out++ = float(position_ + 1000 * c);
    ++reads;
    return done;
}

void FakeDecoder::Seek(PN::SampleTime frame)
{
    // The position is not clamped; past the end, reads deliver 0 frames. The counter belongs to
    // the caller and must outlive the decoder.
    position_ = frame;
    if (seeks_)
        ++*seeks_;
}

FakeFormat::FakeFormat(const std::string& name, const std::string& extension, Maker maker, Exporter exporter)
    : FileFormat(name), maker_(std::move(maker)), exporter_(std::move(exporter))
{
    if (!extension.empty())
        AddExtension(extension);
}

std::unique_ptr<FileDecoder> FakeFormat::DoMakeFileDecoder(const std::string& path)
{
    return maker_ ? maker_(path) : FileFormat::DoMakeFileDecoder(path);
}

bool FakeFormat::DoExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                          const MetaData& metadata, const ExportProgress& progress, std::string* error)
{
    return exporter_ ? exporter_(target, settings, metadata, progress, error)
                     : FileFormat::DoExport(std::move(data), target, settings, metadata, progress, error);
}

FakeFormat::Maker Decodes(int id, int channels, double rate, PN::SampleTime frames, const MetaData& metadata)
{
    // Captures by value, so the maker can outlive the arguments. The throw comes when a path is
    // opened, not here.
    return [=](const std::string& path) -> std::unique_ptr<FileDecoder> {
        if (path.find("unreadable") != std::string::npos)
            throw std::runtime_error("not for this one");
        ImportedFormat format(16, id);
        format.metadata = metadata;
        return std::make_unique<FakeDecoder>(channels, rate, frames, format);
    };
}

} // namespace PN::FormatTest
