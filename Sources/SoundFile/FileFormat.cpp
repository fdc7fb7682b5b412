#include "SoundFile/FileFormat.h"

#include "MetaData/ImportedFormat.h"
#include "MetaData/MetaData.h"
#include "SoundFile/FormatSettings.h"
#include "Utils/Assert.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/Stopwatch.h"
#include "Utils/SystemError.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {
namespace {

// The names tried, in this order, when no format of the path's extension opens it.
constexpr const char* kFallbackFormats[] = {"FFMpeg", "CoreAudio", "AssetReader"};

struct Registry {
    std::mutex mutex;
    std::vector<FileFormat*> formats;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry; // formats may be used until the very end of the process
    return *registry;
}

// Standard output is archived with the run's output; these lines are for
// whoever reads that archive after a failure.
void PrintForArchive(const std::string& text)
{
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

bool Usable(int channels, double frameRate)
{
    return channels > 0 && frameRate > 0 && std::isfinite(frameRate);
}

void ReportBadSound(bool source, int channels, SampleTime frameCount, double frameRate)
{
    std::ostringstream text;
    text << (source ? "bad sound source" : "bad sound data") << "\n"
         << "ChannelCount: " << channels << "\n";
    if (!source)
        text << "FrameCount: " << frameCount << "\n";
    text << "FrameRate: " << frameRate << "\n\n";
    PrintForArchive(text.str());
}

// A decoder shown as random-access sample data. Consecutive reads never seek,
// and a request that repeats the last one is answered from a copy. Until its
// node's cache is filled every reader of the node (the filler, playback, an
// export) reads this one decoder: one lock serialises them.
class FileDecoderSoundData : public SoundData {
public:
    explicit FileDecoderSoundData(std::unique_ptr<FileDecoder> decoder)
        : SoundData(decoder->FrameRate(), decoder->ChannelCount(), decoder->FrameCount()),
          decoder_(std::move(decoder))
    {
        SetCaching(true);
    }

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (first != nextFrame_) {
            decoder_->Seek(first);
            nextFrame_ = first;
        }
        const int wanted = static_cast<int>(std::min<SampleTime>(count, std::numeric_limits<int>::max()));
        const int got = std::max(0, decoder_->GetSamples(interleaved, wanted));
        nextFrame_ += got;
        return got;
    }

private:
    std::mutex mutex_;
    std::unique_ptr<FileDecoder> decoder_; // guarded by mutex_
    SampleTime nextFrame_ = 0;             // guarded by mutex_
};

// A decoder read where its file lies, by every reader of a node for the
// node's life: one lock serialises them (each read seeks where it needs to),
// and a file that yields fewer frames than it held at opening was cut short
// or rewritten under us, which must fail loudly: zeros in its place would be
// written out as if they were the sound.
class InPlaceDecoderSoundData : public SoundData {
public:
    // Each keeps its file open for its life: past this many at once, files
    // are copied as they always were, so that a script holding many nodes
    // never runs out of descriptors.
    static constexpr int kMostAtOnce = 256;

    InPlaceDecoderSoundData(std::unique_ptr<FileDecoder> decoder, std::string path)
        : SoundData(decoder->FrameRate(), decoder->ChannelCount(), decoder->FrameCount()),
          decoder_(std::move(decoder)),
          path_(std::move(path))
    {
        ++Live();
    }
    ~InPlaceDecoderSoundData() override { --Live(); }

    static std::atomic<int>& Live()
    {
        static std::atomic<int> live{0};
        return live;
    }

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return Decode(interleaved, first, count);
    }

    // Readers of one channel at a time (analyses, gain) ask for the same
    // frames once per channel: each block is decoded once for all of them.
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override
    {
        if (count > kBlockMemoFrames)
            return SoundData::DoGetSamplesForChannel(channel, out, first, count);
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t channels = static_cast<size_t>(ChannelCount());
        if (first != memoFirst_ || count != memoCount_) {
            memoCount_ = 0;
            memo_.resize(static_cast<size_t>(count) * channels);
            Decode(memo_.data(), first, count);
            memoFirst_ = first;
            memoCount_ = count;
        }
        const float* in = memo_.data() + channel;
        for (SampleTime f = 0; f < count; ++f, in += channels)
            out[f] = *in;
        return static_cast<int>(count);
    }

private:
    static constexpr SampleTime kBlockMemoFrames = SampleTime(1) << 18;

    // Called under mutex_; every frame asked for, or an exception naming the file.
    int Decode(float* interleaved, SampleTime first, SampleTime count)
    {
        const int wanted = static_cast<int>(std::min<SampleTime>(count, std::numeric_limits<int>::max()));
        const size_t channels = static_cast<size_t>(ChannelCount());
        int got = 0;
        try {
            if (first != nextFrame_) {
                nextFrame_ = -1; // a seek that throws leaves the decoder anywhere
                decoder_->Seek(first);
                nextFrame_ = first;
            }
            while (got < wanted) {
                const int n = decoder_->GetSamples(interleaved + static_cast<size_t>(got) * channels, wanted - got);
                if (n <= 0)
                    break;
                got += n;
                nextFrame_ += n;
            }
        } catch (const std::exception& e) {
            nextFrame_ = -1;
            throw std::runtime_error("Reading \"" + path_ + "\" failed: " + e.what());
        }
        if (got < wanted) {
            nextFrame_ = -1; // wherever the decoder stopped, the next read seeks
            throw std::runtime_error("Reading \"" + path_ + "\" failed: it ends at frame " +
                                     std::to_string(first + got) + " of the " + std::to_string(MaxFrameCount()) +
                                     " it held when it was opened (it was cut short or changed while being read).");
        }
        return got;
    }

    std::mutex mutex_;
    std::unique_ptr<FileDecoder> decoder_; // guarded by mutex_
    const std::string path_;
    SampleTime nextFrame_ = 0; // guarded by mutex_
    // The block last decoded for one-channel readers; guarded by mutex_.
    std::vector<float> memo_;
    SampleTime memoFirst_ = 0;
    SampleTime memoCount_ = 0;
};

class FileDecoderSoundSource : public SoundSource {
public:
    explicit FileDecoderSoundSource(std::unique_ptr<FileDecoder> decoder)
        : SoundSource(decoder->FrameRate(), decoder->ChannelCount()), decoder_(std::move(decoder))
    {
    }

protected:
    int DoGetSamples(float* interleaved, SampleTime numSamples) override
    {
        const int wanted = static_cast<int>(std::min<SampleTime>(numSamples, std::numeric_limits<int>::max()));
        return std::max(0, decoder_->GetSamples(interleaved, wanted));
    }

private:
    std::unique_ptr<FileDecoder> decoder_;
};

// The length in bytes of the MPEG audio frame (layer I, II or III, not ADTS,
// whose layer is 0) whose header `h` is, or 0 when it is none.
size_t MPEGAudioFrameLength(const unsigned char* h)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (h[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (h[1] >> 1) & 3;   // 3: I, 2: II, 1: III
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int kBitrates[5][14] = {
        {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
        {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 layer II
        {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 layer III
        {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2 layer I
        {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2 layers II, III
    };
    static const int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const long bitrate = kBitrates[table][bitrateIndex - 1] * 1000L;
    const long rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 3)
        return size_t((12 * bitrate / rate + padding) * 4);
    return size_t((layer == 1 && !mpeg1 ? 72 : 144) * bitrate / rate + padding);
}

// MPEG audio at `offset` of the `size` bytes read: a frame header, and
// another where that frame ends, or the file's end (a file of one frame, or
// cut in its first one). One header alone is too easily met in other data.
bool IsMPEGAudioAt(const unsigned char* bytes, size_t size, size_t offset, off_t fileSize, off_t bytesAt)
{
    if (offset + 4 > size)
        return false;
    const size_t length = MPEGAudioFrameLength(bytes + offset);
    if (length == 0)
        return false;
    const size_t next = offset + length;
    if (off_t(next) + bytesAt >= fileSize)
        return true;
    return next + 4 <= size && MPEGAudioFrameLength(bytes + next) != 0;
}

void ReportBadSound(const SoundData& data)
{
    ReportBadSound(false, data.ChannelCount(), data.MaxFrameCount(), data.FrameRate());
}

void ReportBadSound(const SoundSource& source)
{
    ReportBadSound(true, source.ChannelCount(), 0, source.FrameRate());
}

// One attempt with one format: `make` builds the sample data or source into
// the format record it is given. `out` is written only on success; a refusal
// is added to `refusals` (when given) as the format's name and its reason.
template <typename Make>
auto TryFormat(FileFormat& format, const std::string& path, ImportedFormat& out, std::vector<std::string>* refusals,
               Make make) -> decltype(make(out))
{
    const auto refuse = [&](const std::string& reason) {
        if (refusals)
            refusals->push_back(format.Name() + ": " + reason);
        return nullptr;
    };
    ImportedFormat scratch;
    decltype(make(out)) result;
    try {
        result = make(scratch);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << e;
        return refuse(e.what());
    } catch (...) {
        return refuse("unknown exception");
    }
    if (!result)
        return refuse("no sound in it");
    if (!Usable(result->ChannelCount(), result->FrameRate())) {
        ReportBadSound(*result);
        return refuse("no channels or no frame rate");
    }
    PN_LOG_INFO << "Loaded with " << format.Name() << ": " << path;
    out = scratch;
    return result;
}

// The kind of ContentExtension that a file name's extension promises, or
// empty for an extension of no such kind (amb, vox, txt ...).
std::string KindOfExtension(const std::string& extension)
{
    static const std::pair<const char*, const char*> kinds[] = {
        {"wav", "wav"},  {"bwf", "wav"},  {"rf64", "wav"}, {"w64", "w64"},  {"aif", "aiff"}, {"aiff", "aiff"},
        {"aifc", "aiff"}, {"caf", "caf"}, {"flac", "flac"}, {"ogg", "ogg"}, {"oga", "ogg"},  {"opus", "opus"},
        {"mp3", "mp3"},  {"mp2", "mp3"},  {"mpga", "mp3"}, {"m4a", "m4a"},  {"mp4", "m4a"},  {"m4b", "m4a"},
        {"m4r", "m4a"},  {"wv", "wv"},
    };
    for (const auto& [name, kind] : kinds)
        if (extension == name)
            return kind;
    return {};
}

// The candidates for a path, each once. A file whose extension promises
// another kind than its bytes show (a FLAC file named .wav, an MP4 file
// named .mp3) goes first to the formats of what it holds, which read its
// tags too, then to the fallbacks, which look at the bytes as well, and only
// last to the formats of its name, which would take a sound they cannot
// read right (MPEG audio found in an MP4 file). Otherwise the extension's
// formats come first, as ever (the AMBI decoder for a WAV file named .amb),
// then those of the content, then the fallbacks.
template <typename Open>
auto OpenWithCandidates(const std::string& path, Open open) -> decltype(open(std::declval<FileFormat&>()))
{
    std::vector<FileFormat*> candidates;
    const auto add = [&](const std::vector<FileFormat*>& formats) {
        for (FileFormat* format : formats)
            if (std::find(candidates.begin(), candidates.end(), format) == candidates.end())
                candidates.push_back(format);
    };
    std::vector<FileFormat*> fallbacks;
    for (const char* name : kFallbackFormats)
        if (FileFormat* format = FindFileFormat(name))
            fallbacks.push_back(format);
    const std::string content = ContentExtension(path);
    const std::string promised = KindOfExtension(LowercaseExtension(path));
    const std::vector<FileFormat*> ofContent =
        content.empty() ? std::vector<FileFormat*>() : FileFormatsForPath("content." + content);
    if (!content.empty() && !promised.empty() && content != promised) {
        PN_LOG_INFO << path << " holds " << content << " data";
        add(ofContent);
        add(fallbacks);
        add(FileFormatsForPath(path));
    } else {
        add(FileFormatsForPath(path));
        add(ofContent);
        add(fallbacks);
    }
    for (FileFormat* format : candidates)
        if (auto result = open(*format))
            return result;
    return nullptr;
}

// A decoder that cannot be shown as sound (no channels, no rate, a negative
// length) is refused before a sample data is built around it.
std::unique_ptr<FileDecoder> CheckedDecoder(std::unique_ptr<FileDecoder> decoder, bool source)
{
    if (!decoder)
        return nullptr;
    if (!Usable(decoder->ChannelCount(), decoder->FrameRate()) || decoder->FrameCount() < 0) {
        ReportBadSound(source, decoder->ChannelCount(), decoder->FrameCount(), decoder->FrameRate());
        return nullptr;
    }
    return decoder;
}

} // namespace

FileDecoder::~FileDecoder() = default;

FileFormat::FileFormat(std::string name) : name_(std::move(name)) {}

FileFormat::FileFormat(std::string name, const std::string& extension) : name_(std::move(name))
{
    AddExtension(extension);
}

FileFormat::~FileFormat() = default;

void FileFormat::AddExtension(const std::string& extension)
{
    extensions_.push_back(extension);
}

bool FileFormat::MatchesExtension(const std::string& path) const
{
    const std::string extension = LowercaseExtension(path);
    return !extension.empty() && std::find(extensions_.begin(), extensions_.end(), extension) != extensions_.end();
}

SoundDataPtr FileFormat::MakeSoundData(const std::string& path, ImportedFormat& out)
{
    std::unique_ptr<FileDecoder> decoder = CheckedDecoder(DoMakeFileDecoder(path), false);
    if (!decoder)
        return nullptr;
    out = decoder->Format();
    return std::make_shared<FileDecoderSoundData>(std::move(decoder));
}

SoundDataPtr FileFormat::MakeSoundDataInPlace(const std::string& path, ImportedFormat& out, bool& inPlace)
{
    std::unique_ptr<FileDecoder> decoder = CheckedDecoder(DoMakeFileDecoder(path), false);
    if (!decoder)
        return nullptr;
    out = decoder->Format();
    inPlace = decoder->ReadsExactlyAnywhere() && InPlaceDecoderSoundData::Live() < InPlaceDecoderSoundData::kMostAtOnce;
    if (inPlace)
        return std::make_shared<InPlaceDecoderSoundData>(std::move(decoder), path);
    return std::make_shared<FileDecoderSoundData>(std::move(decoder));
}

SoundSourcePtr FileFormat::MakeSoundSource(const std::string& path, ImportedFormat& out, SampleTime* frameCount)
{
    std::unique_ptr<FileDecoder> decoder = CheckedDecoder(DoMakeFileDecoder(path), true);
    if (!decoder)
        return nullptr;
    out = decoder->Format();
    if (frameCount)
        *frameCount = decoder->FrameCount();
    return std::make_shared<FileDecoderSoundSource>(std::move(decoder));
}

std::unique_ptr<FileDecoder> FileFormat::DoMakeFileDecoder(const std::string&)
{
    PN_ASSERT(false).Value("format", name_).Msg("this format does not decode");
    return nullptr;
}

bool FileFormat::DoExport(SoundDataPtr, const ExportTarget&, const FormatSettings&, const MetaData&,
                          const ExportProgress&, std::string*)
{
    return false;
}

bool FileFormat::Export(SoundDataPtr data, const std::string&, const ExportTarget& target,
                        const FormatSettings& settings, const MetaData& metadata, const ExportProgress& progress,
                        std::string* error)
{
    return DoExport(std::move(data), target, settings, metadata, progress, error);
}

void RegisterFileFormat(FileFormat* format)
{
    if (!format)
        return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (FileFormat* existing : registry.formats) {
        if (existing == format)
            return;
        PN_ASSERT(existing->Name() != format->Name()).Value("name", format->Name());
        if (existing->Name() == format->Name())
            return;
    }
    registry.formats.push_back(format);
}

std::vector<FileFormat*> RegisteredFileFormats()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.formats;
}

FileFormat* FindFileFormat(const std::string& name)
{
    for (FileFormat* format : RegisteredFileFormats())
        if (format->Name() == name)
            return format;
    return nullptr;
}

std::vector<FileFormat*> FileFormatsForPath(const std::string& path)
{
    std::vector<FileFormat*> matching;
    for (FileFormat* format : RegisteredFileFormats())
        if (format->MatchesExtension(path))
            matching.push_back(format);
    return matching;
}

std::string ContentExtension(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    // Room for two MPEG audio frames of any size.
    unsigned char head[8192] = {};
    struct stat status;
    ssize_t got = -1;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        got = pread(fd, head, sizeof head, 0);
    std::string kind;
    if (got >= 12) {
        const auto at = [&](size_t offset, const char* text) {
            const size_t length = strlen(text);
            return offset + length <= size_t(got) && memcmp(head + offset, text, length) == 0;
        };
        if ((at(0, "RIFF") || at(0, "RIFX") || at(0, "RF64") || at(0, "BW64")) && at(8, "WAVE"))
            kind = "wav";
        else if (at(0, "riff\x2E\x91\xCF\x11"))
            kind = "w64";
        else if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC")))
            kind = "aiff";
        else if (at(0, "caff"))
            kind = "caf";
        else if (at(0, "fLaC"))
            kind = "flac";
        else if (at(0, "OggS") && at(28, "OpusHead"))
            kind = "opus";
        else if (at(0, "OggS") && at(28, "\x01vorbis"))
            kind = "ogg";
        else if (at(0, "wvpk"))
            kind = "wv";
        else if (at(4, "ftyp"))
            kind = "m4a";
        else if (IsMPEGAudioAt(head, size_t(got), 0, status.st_size, 0))
            kind = "mp3";
        else if (at(0, "ID3") && head[3] < 0xFF && (head[6] | head[7] | head[8] | head[9]) < 0x80) {
            // What follows the tag decides: MPEG audio, or a FLAC stream
            // that a tagger put an ID3 tag in front of.
            const off_t tagEnd = 10 + ((off_t(head[6]) << 21) | (off_t(head[7]) << 14) | (off_t(head[8]) << 7) |
                                       off_t(head[9])) + ((head[5] & 0x10) ? 10 : 0);
            const ssize_t read = pread(fd, head, sizeof head, tagEnd);
            if (read >= 4 && memcmp(head, "fLaC", 4) == 0)
                kind = "flac";
            // Padding or a stray byte or two may stand between the tag and the first frame.
            for (size_t i = 0; kind.empty() && read > 0 && i < 4096; ++i)
                if (IsMPEGAudioAt(head, size_t(read), i, status.st_size, tagEnd))
                    kind = "mp3";
        }
    }
    close(fd);
    return kind;
}

SoundDataPtr OpenWithFileFormats(const std::string& path, ImportedFormat& out, std::vector<std::string>* refusals)
{
    return OpenWithCandidates(path, [&](FileFormat& format) {
        return TryFormat(format, path, out, refusals,
                         [&](ImportedFormat& read) { return format.MakeSoundData(path, read); });
    });
}

SoundDataPtr OpenWithFileFormatsInPlace(const std::string& path, ImportedFormat& out, bool& inPlace,
                                        std::vector<std::string>* refusals)
{
    return OpenWithCandidates(path, [&](FileFormat& format) {
        bool exact = false;
        SoundDataPtr data = TryFormat(format, path, out, refusals, [&](ImportedFormat& read) {
            return format.MakeSoundDataInPlace(path, read, exact);
        });
        if (data)
            inPlace = exact;
        return data;
    });
}

SoundSourcePtr OpenWithFileFormatsAsSource(const std::string& path, ImportedFormat& out, SampleTime* frameCount,
                                           std::vector<std::string>* refusals)
{
    return OpenWithCandidates(path, [&](FileFormat& format) {
        SampleTime frames = 0;
        SoundSourcePtr source = TryFormat(format, path, out, refusals, [&](ImportedFormat& read) {
            return format.MakeSoundSource(path, read, &frames);
        });
        if (source && frameCount)
            *frameCount = frames;
        return source;
    });
}

void AppendExportError(std::string* errors, const std::string& name, const std::string& message)
{
    if (!errors)
        return;
    if (!errors->empty() && errors->back() != '\n')
        errors->push_back('\n');
    *errors += name + ": " + message;
}

bool ExportWithFileFormat(const std::string& formatName, SoundDataPtr data, const std::string& destinationPath,
                          const ExportTarget& target, const FormatSettings& settings, const MetaData& metadata,
                          const ExportProgress& progress, std::string* errors)
{
    FileFormat* format = FindFileFormat(formatName);
    if (!format) {
        AppendExportError(errors, formatName, "Couldn't find exporter.");
        return false;
    }
    // A failed attempt before this one may have written part of a file. Only
    // a file with bytes is cut: cutting an empty one would make some file
    // systems flush it again when it is closed.
    struct stat status;
    if (target.fd >= 0 && fstat(target.fd, &status) == 0 && status.st_size > 0 &&
        (ftruncate(target.fd, 0) != 0 || lseek(target.fd, 0, SEEK_SET) != 0)) {
        AppendExportError(errors, formatName, SystemError("ExportWithFileFormat, ftruncate " + target.path).what());
        return false;
    }
    if (target.fd >= 0)
        lseek(target.fd, 0, SEEK_SET);
    PN_LOG_INFO << "Exporting with " << formatName << ", " << data->ChannelCount() << " ch, " << data->FrameRate()
                << " Hz, " << data->MaxFrameCount() << " samples, " << settings;
    PN_LOG_VERBOSE << "File contains " << metadata.Markers().Size() << " markers";
    Stopwatch stopwatch("Audio Export", __FILE__, __LINE__);

    std::string error;
    const bool done = format->Export(std::move(data), destinationPath, target, settings, metadata, progress, &error);
    if (!done) {
        if (!error.empty()) {
            AppendExportError(errors, formatName, error);
        } else {
            PrintForArchive("Unspecified error from: " + formatName + "\n");
            AppendExportError(errors, formatName, "An unspecified error occurred.");
        }
    }
    return done;
}

} // namespace PN
