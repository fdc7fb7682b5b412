#pragma once
// Formats for the tests of the registry, of opening and of exporting: decoders
// of a counted ramp and exporters that do what the test says.

#include "MetaData/ImportedFormat.h"
#include "SoundFile/FileFormat.h"
#include "SoundFile/FormatSettings.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace PN::FormatTest {

// Sample (f, c) is f + 1000 * c.
class FakeDecoder : public FileDecoder {
public:
    FakeDecoder(int channels, double rate, PN::SampleTime frames, ImportedFormat format, int* seeks = nullptr);
    int ChannelCount() const override { return channels_; }
    double FrameRate() const override { return rate_; }
    PN::SampleTime FrameCount() const override { return frames_; }
    const ImportedFormat& Format() const override { return format_; }
    int GetSamples(float* out, int frames) override;
    void Seek(PN::SampleTime frame) override;

    static inline std::atomic<int> reads{0}; // GetSamples calls of every fake decoder, on any thread

private:
    int channels_;
    double rate_;
    PN::SampleTime frames_;
    PN::SampleTime position_ = 0;
    ImportedFormat format_;
    int* seeks_;
};

class FakeFormat : public FileFormat {
public:
    using Maker = std::function<std::unique_ptr<FileDecoder>(const std::string& path)>;
    using Exporter = std::function<bool(const ExportTarget& target, const FormatSettings& settings,
                                        const MetaData& metadata, const ExportProgress& progress, std::string* error)>;

    // No maker: the base's (which asserts); no exporter: the base's (which fails).
    FakeFormat(const std::string& name, const std::string& extension, Maker maker, Exporter exporter = {});

protected:
    std::unique_ptr<FileDecoder> DoMakeFileDecoder(const std::string& path) override;
    bool DoExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                  const MetaData& metadata, const ExportProgress& progress, std::string* error) override;

private:
    Maker maker_;
    Exporter exporter_;
};

// A maker of ramps whose format record has codec `id` (so a test sees which
// format opened a file); paths containing "unreadable" throw.
FakeFormat::Maker Decodes(int id, int channels = 2, double rate = 48000, PN::SampleTime frames = 1000,
                          const MetaData& metadata = MetaData());

} // namespace PN::FormatTest
