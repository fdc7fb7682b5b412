/*
 * Decodes WavPack files to float samples and writes sound data as WavPack, both through
 * libwavpack. Opening reads the stream's properties, then its tag items, turning the cue sheet
 * into markers and one cover item into the artwork. Export runs in a fixed order: configure, pack,
 * flush, append the tag items, write the tag, then rewrite the first block if the frame count came
 * out different. MarkersToCueSheet and CueSheetToMarkers mirror each other, so that markers
 * survive an export and a new open. Write errors reach the export through a BlockSink shared with
 * the library's callback.
 */
#include "FileFormats/WavPackFormat.h"

#include "MetaData/MetaDataImplAPE.h"
#include "SoundFile/FormatSettings.h"
#include "Utils/FileUtils.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <mutex>
#include <stdexcept>

namespace PN {
namespace {

// Frames asked for in one round of the export loop. The export's buffers hold this many times the
// channel count, and cancelling is noticed once a round.
constexpr int kExportBlockFrames = 4096;

// libwavpack's open flags: use a correction file when present, read tags, keep
// the wrapper, deliver floats normalised to -1..1.
constexpr int kOpenFlags = OPEN_WVC | OPEN_TAGS | OPEN_WRAPPER | OPEN_NORMALIZE;

class WavPackFormat : public FileFormat {
public:
    WavPackFormat() : FileFormat("WavPack", "wv") {}

protected:
    std::unique_ptr<FileDecoder> DoMakeFileDecoder(const std::string& path) override
    {
        return std::make_unique<WavPackDecoder>(path);
    }

    bool DoExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                  const MetaData& metadata, const ExportProgress& progress, std::string* error) override
    {
        return WavPackExport(std::move(data), target, settings, metadata, progress, error);
    }
};

// Where the packer's blocks go. The library reports a failed write only as a
// false return, so the reason is kept here for the error text.
struct BlockSink {
    // Borrowed from the export target; nothing here closes it.
    int fd;
    std::string path;
    std::string firstBlock; // rewritten when fewer frames came than announced
    // What WriteFully threw; the export's error text prefers it to the library's own message.
    std::string failure;
};

// The library calls this with the BlockSink as `id`; 1 means written, 0 failed. The exception is
// caught here because it must not travel through the library's C code.
int WriteBlock(void* id, void* data, int32_t count)
{
    auto* sink = static_cast<BlockSink*>(id);
    // A negative count would turn into a huge size_t below.
    if (count < 0)
        return 0;
    try {
        // Copied before the write, so that the export can later correct the frame count in it.
        // Blocks after the first are not kept.
        if (sink->firstBlock.empty())
            sink->firstBlock.assign(static_cast<const char*>(data), size_t(count));
        WriteFully(sink->fd, data, size_t(count), sink->path);
        return 1;
    } catch (const std::exception& e) {
        sink->failure = e.what();
        return 0;
    }
}

// Closes the context on every way out of the export, failures and cancelling included.
struct ContextCloser {
    void operator()(WavpackContext* context) const { WavpackCloseFile(context); }
};
using ContextPtr = std::unique_ptr<WavpackContext, ContextCloser>;

// The levels are not in order of strength: 1 is high, 2 very high, 3 fast, and anything else, 0
// included, sets no flag and gets the library's normal mode.
int CompressionFlags(int level)
{
    switch (level) {
    case 1:
        return CONFIG_HIGH_FLAG;
    case 2:
        return CONFIG_VERY_HIGH_FLAG;
    case 3:
        return CONFIG_FAST_FLAG;
    default:
        return 0;
    }
}

// Mono is the exception to filling bits from the lowest up: 4 is the front centre speaker in the
// WAVE layout, where 1 would be front left.
uint32_t ChannelMask(int channels)
{
    if (channels == 1)
        return 4;
    if (channels == 2)
        return 3;
    // One bit per channel: 6 channels give (1 << 6) - 1 = 63. Shifting a 32-bit value by 32 is
    // undefined, so 32 channels and more take the full mask directly.
    return channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
}

// The APE items that the export writes from the markers and the artwork.
constexpr const char* kCueSheetKey = "Cuesheet";
constexpr const char* kFrontCoverKey = "Cover Art (Front)";

// Compares keys without regard to ASCII case, so "CUESHEET" matches "Cuesheet". The length test
// comes first because std::equal reads as many characters of `b` as `a` has. The casts matter too:
// tolower is undefined for negative char values.
bool SameKey(const std::string& a, const char* b)
{
    return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// mm:ss:ff with 75 frames a second, as cue sheets count.
std::string CueTime(SampleTime position, double frameRate)
{
    // Position 441000 at 44100 Hz is 750 CD frames, written 00:10:00. Negative positions count as
    // 0, and minutes are not wrapped into hours. The rate must be above 0, which MarkersToCueSheet
    // checks first.
    const long long cd = std::max<long long>(0, std::llround(double(position) * 75.0 / frameRate));
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", cd / (75 * 60), (cd / 75) % 60, cd % 75);
    return text;
}

// The bytes of a binary cover item: a file name, a NUL, the file's bytes.
std::string CoverBytes(const std::string& item)
{
    // Only the first NUL separates, so NULs inside the picture stay. Without one, name and picture
    // cannot be told apart and the result is empty.
    const size_t nul = item.find('\0');
    return nul == std::string::npos ? std::string() : item.substr(nul + 1);
}

// The first nine characters decide, so "Cover Art (Back)" counts as well as the front cover.
bool IsCoverKey(const std::string& key)
{
    return key.size() >= 9 && SameKey(key.substr(0, 9), "Cover Art");
}

// Every binary item, in file order.
TagFieldList ReadBinaryItems(WavpackContext* handle)
{
    TagFieldList items;
    const int count = WavpackGetNumBinaryTagItems(handle);
    for (int i = 0; i < count; ++i) {
        // A call without a buffer returns only the length; the second call fetches the text.
        const int nameLength = WavpackGetBinaryTagItemIndexed(handle, i, nullptr, 0);
        if (nameLength <= 0)
            continue;
        // One byte more than the name, for the NUL that the library writes; the resize takes it
        // off again.
        std::string name(size_t(nameLength) + 1, '\0');
        WavpackGetBinaryTagItemIndexed(handle, i, name.data(), nameLength + 1);
        name.resize(size_t(nameLength));
        const int size = WavpackGetBinaryTagItem(handle, name.c_str(), nullptr, 0);
        if (size <= 0)
            continue;
        // Binary values carry no terminator, so the buffer is exactly the size reported.
        std::string value(size_t(size), '\0');
        WavpackGetBinaryTagItem(handle, name.c_str(), value.data(), size);
        items.emplace_back(std::move(name), std::move(value));
    }
    return items;
}

// Which item is the artwork: the front cover, or the first cover of another
// kind when there is none; -1 for none.
int ChosenCover(const TagFieldList& items)
{
    // Used both on opening and on export, so that the export leaves out the same item that was
    // shown as the artwork.
    int chosen = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        if (SameKey(items[i].first, kFrontCoverKey))
            return int(i);
        // Only provisional: the loop goes on, since a front cover further down still wins.
        if (chosen < 0 && IsCoverKey(items[i].first))
            chosen = int(i);
    }
    return chosen;
}

// Gives an empty image when there is no cover or its bytes are of no recognised type. Another
// cover is not tried in its place.
Image ChooseCover(const TagFieldList& items)
{
    const int chosen = ChosenCover(items);
    if (chosen < 0)
        return Image();
    const std::string bytes = CoverBytes(items[size_t(chosen)].second);
    // Judged by the bytes, not by the file name stored in the item.
    const std::string mimeType = PictureMimeType(bytes);
    if (mimeType.empty())
        return Image();
    try {
        return Image(mimeType, bytes);
    } catch (const std::exception&) {
        return Image(); // the cache file could not be made: the sound still opens
    }
}

} // namespace

std::string MarkersToCueSheet(const Markers& markers, double frameRate)
{
    // Written as a negation so that a NaN rate is refused along with zero and negative ones;
    // CueTime divides by it.
    if (markers.Empty() || !(frameRate > 0))
        return std::string();
    std::string sheet = "FILE \"CDImage.wv\" WAVE\r\n";
    // A cue sheet numbers its tracks from 01 to 99; readers refuse more.
    for (int i = 0; i < markers.Size() && i < 99; ++i) {
        const Marker& marker = markers.At(i);
        std::string title = marker.Name();
        // The title has to stay on one line between its quotes. A line break in a name would start
        // a new line that readers take for a command.
        std::replace(title.begin(), title.end(), '"', '\'');
        std::replace(title.begin(), title.end(), '\r', ' ');
        std::replace(title.begin(), title.end(), '\n', ' ');
        char track[16];
        std::snprintf(track, sizeof track, "%02d", i + 1);
        sheet += std::string("  TRACK ") + track + " AUDIO\r\n";
        sheet += "    TITLE \"" + title + "\"\r\n";
        // INDEX alone is too coarse: at 44100 Hz a CD frame spans 588 samples, so position 1000 is
        // rounded to CD frame 2, which is sample 1176. This line keeps the 1000.
        sheet += "    REM SAMPLE_POSITION " + std::to_string(std::max<SampleTime>(0, marker.Position())) + "\r\n";
        sheet += "    INDEX 01 " + CueTime(marker.Position(), frameRate) + "\r\n";
    }
    return sheet;
}

// Works in two passes: TRACK starts an entry that the following lines fill, and positions are
// worked out only at the end, because REM may stand before or after INDEX.
Markers CueSheetToMarkers(const std::string& sheet, double frameRate)
{
    Markers markers;
    if (!(frameRate > 0))
        return markers;
    struct Track {
        std::string title;
        // -1 stands for "not given", since 0 is a real position.
        long long exact = -1;
        long long index = -1; // CD frames
    };
    std::vector<Track> tracks;
    std::istringstream lines(sheet);
    for (std::string line; std::getline(lines, line);) {
        // getline stops at the LF, which leaves the CR of a CR LF ending on the line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::transform(command.begin(), command.end(), command.begin(),
                       [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); });
        if (command == "TRACK") {
            tracks.emplace_back();
        } else if (tracks.empty()) {
            // Lines ahead of the first TRACK, such as FILE or a title for the whole disc, belong
            // to no marker.
            continue;
        } else if (command == "TITLE") {
            // From the first quote to the last, so quotes inside the title survive. With fewer
            // than two quotes the title is empty.
            const size_t open = line.find('"'), close = line.rfind('"');
            tracks.back().title = open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1)
                                                                           : std::string();
        } else if (command == "REM") {
            std::string key;
            long long value = -1;
            // Other REM lines fail this test and leave the track as it was.
            if (words >> key >> value && key == "SAMPLE_POSITION" && value >= 0)
                tracks.back().exact = value;
        } else if (command == "INDEX") {
            int number = -1;
            std::string time;
            int parts[3] = {-1, -1, -1};
            // Only INDEX 01 marks the start of a track; INDEX 00, the gap before it, is passed
            // over.
            if (words >> number >> time && number == 1) {
                const char* at = time.data();
                const char* end = time.data() + time.size();
                for (int k = 0; k < 3 && at < end; ++k) {
                    const auto [next, error] = std::from_chars(at, end, parts[k]);
                    if (error != std::errc() || (k < 2 && (next == end || *next != ':')) || (k == 2 && next != end))
                        break;
                    at = next + 1;
                }
                // "02:03:10" gives (2 * 60 + 3) * 75 + 10 = 9235 CD frames. A part that is
                // missing, as in "01:02", or too large for an int is still -1, and the track keeps
                // no index.
                if (parts[0] >= 0 && parts[1] >= 0 && parts[2] >= 0)
                    tracks.back().index = (static_cast<long long>(parts[0]) * 60 + parts[1]) * 75 + parts[2];
            }
        }
    }
    for (const Track& track : tracks) {
        // A SAMPLE_POSITION alone does not make a marker, because there is no index to check it
        // against.
        if (track.index < 0)
            continue;
        const double atIndex = double(track.index) * frameRate / 75.0;
        SampleTime position = SampleTime(std::llround(atIndex));
        // At 44100 Hz the tolerance is 588 samples: 1000 against an index at 1176 differs by 176
        // and is used. Rounding moves the index by at most half a CD frame, so an unedited sheet
        // passes, while an index moved further overrides the REM line.
        if (track.exact >= 0 && std::fabs(double(track.exact) - atIndex) <= frameRate / 75.0)
            position = SampleTime(track.exact);
        markers.Add(Marker(position, track.title), false);
    }
    return markers;
}

void RegisterWavPackFormat()
{
    // The registry is handed a bare pointer, so the format is a static that stays in place after
    // this call.
    static WavPackFormat format;
    static std::once_flag once;
    std::call_once(once, [] { RegisterFileFormat(&format); });
}

// The 16 bits given to format_ here last only until the file's own depth has been read.
WavPackDecoder::WavPackDecoder(const std::string& path) : format_(16, 0)
{
    char reason[80] = {};
    handle_ = WavpackOpenFileInput(path.c_str(), reason, kOpenFlags, 0);
    if (!handle_)
        throw std::runtime_error(std::string("couldn't init wavpack decoder: ") + reason);
    channelCount_ = WavpackGetNumChannels(handle_);
    const int64_t samples = WavpackGetNumSamples64(handle_);
    frameCount_ = samples < 0 ? 0 : SampleTime(samples); // -1 (or 0 from some writers): unknown length
    bitsPerSample_ = WavpackGetBitsPerSample(handle_);
    frameRate_ = WavpackGetSampleRate(handle_);
    isFloat_ = (WavpackGetMode(handle_) & MODE_FLOAT) != 0;
    const int bytes = WavpackGetBytesPerSample(handle_);
    // Two bytes per sample give 1 / 2^15, so 16384 becomes 0.5 and -32768 becomes -1. Float files
    // need no scaling, as the open flags already ask for normalised values.
    scale_ = isFloat_ ? 1.0f : 1.0f / std::ldexp(1.0f, 8 * bytes - 1);

    std::string cueSheet;
    const int count = WavpackGetNumTagItems(handle_);
    for (int i = 0; i < count; ++i) {
        const int nameLength = WavpackGetTagItemIndexed(handle_, i, nullptr, 0);
        if (nameLength <= 0)
            continue;
        std::string name(size_t(nameLength) + 1, '\0');
        WavpackGetTagItemIndexed(handle_, i, name.data(), nameLength + 1);
        name.resize(size_t(nameLength));
        const int valueLength = WavpackGetTagItem(handle_, name.c_str(), nullptr, 0);
        if (valueLength < 1)
            continue;
        // Room for the text and the library's NUL. The resize goes by the reported length, so NULs
        // between values are kept.
        std::string value(size_t(valueLength) + 1, '\0');
        WavpackGetTagItem(handle_, name.c_str(), value.data(), valueLength + 1);
        value.resize(size_t(valueLength));
        // The cue sheet becomes the markers, which the export writes back.
        if (SameKey(name, kCueSheetKey)) {
            // The first cue sheet that is not empty wins, and only its first value is used.
            if (cueSheet.empty())
                cueSheet = value.substr(0, value.find('\0'));
            continue;
        }
        // A NUL separates the values of a text item: each is an entry.
        for (size_t at = 0; at <= value.size();) {
            // "A", NUL, NUL, "B" yields the entries A and B: the empty value between them is
            // skipped. When no NUL is left, npos is brought down to the size, which ends the loop
            // after this value.
            const size_t end = std::min(value.find('\0', at), value.size());
            if (end > at)
                AddTagField(tags_, name, value.substr(at, end - at));
            at = end + 1;
        }
    }

    format_ = ImportedFormat(bitsPerSample_, 0);
    auto tags = MakeMetaDataImplAPE(tags_);
    TagFieldList binary = ReadBinaryItems(handle_);
    // Has to come before the list is moved away. The cover stays in the binary items too, where
    // the export looks it up again.
    tags->SetArtwork(ChooseCover(binary));
    tags->SetBinaryItems(std::move(binary));
    format_.metadata = MetaData(std::move(tags), BextChunk(), SNDMRecords());
    format_.metadata.SetMarkers(CueSheetToMarkers(cueSheet, frameRate_));
    format_.floatingPoint = isFloat_;

    // A stream written to a pipe does not say its length: count it, then
    // start again from a fresh handle (the library cannot seek in such a
    // stream until it has seen its end).
    if (samples <= 0) {
        // Has to be set before Reopen, which opens this path. Being non-empty, it also lets Seek
        // fall back to decoding forward.
        path_ = path;
        std::vector<float> scratch(size_t(4096) * size_t(std::max(channelCount_, 1)));
        SampleTime counted = 0;
        for (int n; (n = GetSamples(scratch.data(), 4096)) > 0;)
            counted += n;
        frameCount_ = counted;
        Reopen();
    }
}

// Puts the decoder back at the first frame. The new handle is opened before the old one is closed,
// so when Seek fails here handle_ is still valid for the destructor.
void WavPackDecoder::Reopen()
{
    char reason[80] = {};
    WavpackContext* handle = WavpackOpenFileInput(path_.c_str(), reason, kOpenFlags, 0);
    if (!handle)
        throw std::runtime_error(std::string("couldn't init wavpack decoder: ") + reason);
    WavpackCloseFile(handle_);
    handle_ = handle;
}

WavPackDecoder::~WavPackDecoder()
{
    WavpackCloseFile(handle_);
}

// `out` needs room for `frames` times the channel count. The result is in frames and may be fewer
// than asked; 0 means nothing more was decoded.
int WavPackDecoder::GetSamples(float* out, int frames)
{
    if (frames <= 0)
        return 0;
    const size_t values = size_t(frames) * size_t(channelCount_);
    // The library unpacks into 32-bit integers whatever the sample type, so they pass through this
    // buffer, which grows but never shrinks.
    if (buffer_.size() < values)
        buffer_.resize(values);
    const uint32_t unpacked = WavpackUnpackSamples(handle_, buffer_.data(), uint32_t(frames));
    const size_t count = size_t(unpacked) * size_t(channelCount_);
    if (isFloat_) {
        std::memcpy(out, buffer_.data(), count * sizeof(float)); // the library wrote float bit patterns
    } else {
        for (size_t i = 0; i < count; ++i)
            out[i] = float(buffer_[i]) * scale_;
    }
    return int(unpacked);
}

void WavPackDecoder::Seek(SampleTime frame)
{
    // The library's own seek is tried first; only a stream whose length had to be counted falls
    // back to decoding.
    if (!path_.empty() && !WavpackSeekSample64(handle_, int64_t(frame))) {
        // A stream of unknown length: decode forward from its start.
        Reopen();
        std::vector<float> scratch(size_t(4096) * size_t(channelCount_));
        for (SampleTime at = 0; at < frame;) {
            // The last read is cut short to land on the frame: a seek to 10000 reads 4096, 4096
            // and 1808 frames.
            const int n = GetSamples(scratch.data(), int(std::min<SampleTime>(4096, frame - at)));
            // The stream ended before the frame: the decoder stays at the end and nothing is
            // thrown.
            if (n <= 0)
                return;
            at += n;
        }
        return;
    }
    if (!WavpackSeekSample64(handle_, int64_t(frame)))
        throw std::runtime_error(std::string("WavPack seek failed: ") + WavpackGetErrorMessage(handle_));
}

int32_t WavPackIntegerSample(float value, int bytesPerSample)
{
    const double full = std::ldexp(1.0, 8 * bytesPerSample - 1);
    // At two bytes `full` is 32768: 0.5 gives 16384, -1.0 gives -32768, and 1.0 gives 32768, which
    // the next line lowers to 32767. Doubles are used because a float cannot hold the four-byte
    // limit 2147483647.
    const double scaled = std::trunc(double(std::clamp(value, -1.0f, 1.0f)) * full);
    return int32_t(std::min(scaled, full - 1));
}

bool WavPackExport(SoundDataPtr data, const ExportTarget& target, const FormatSettings& settings,
                   const MetaData& metadata, const ExportProgress& progress, std::string* error)
{
    // Declared before the context that keeps its address, and so destroyed after it.
    BlockSink sink{target.fd, target.path, {}, {}};
    ContextPtr context(WavpackOpenFileOutput(WriteBlock, &sink, nullptr));
    // Builds the error text and returns false. Cancelling does not go through here, which is why
    // it leaves `error` untouched.
    auto fail = [&](const char* what) {
        if (error) {
            *error = std::string(what) + " failed";
            if (!sink.failure.empty())
                *error += ": " + sink.failure;
            else if (context && *WavpackGetErrorMessage(context.get()))
                *error += std::string(": ") + WavpackGetErrorMessage(context.get());
        }
        return false;
    };
    if (!context)
        return fail("WavpackOpenFileOutput");

    const int channels = data->ChannelCount();
    // Rounds up to whole bytes: 16 bits take 2, 20 and 24 bits take 3.
    const int bytes = (settings.bitDepth - 1) / 8 + 1;
    // The float setting counts only at 32 bits; at other depths integers are written.
    const bool floating = settings.bitDepth == 32 && settings.floatingPoint;
    WavpackConfig config;
    // Fields not set below must be zero for the library.
    std::memset(&config, 0, sizeof config);
    config.bits_per_sample = settings.bitDepth;
    config.bytes_per_sample = bytes;
    config.num_channels = channels;
    config.sample_rate = int32_t(data->FrameRate());
    config.channel_mask = int32_t(ChannelMask(channels));
    if (floating)
        config.float_norm_exp = 127; // samples in -1..1
    config.flags = CompressionFlags(settings.compressionLevel);

    const SampleTime total = data->MaxFrameCount();
    // The frame count is announced before any sample is packed, and PackInit has to follow the
    // configuration.
    if (!WavpackSetConfiguration64(context.get(), &config, int64_t(total), nullptr))
        return fail("WavpackSetConfiguration64");
    if (!WavpackPackInit(context.get()))
        return fail("WavpackPackInit");

    std::vector<float> samples(size_t(kExportBlockFrames) * size_t(channels));
    std::vector<int32_t> packed(samples.size());
    SampleTime done = 0;
    for (;;) {
        // The loop runs until the source gives nothing more, so `done` can end up different from
        // the announced total.
        const int frames = data->GetSamples(samples.data(), done, kExportBlockFrames);
        if (frames <= 0)
            break;
        const size_t count = size_t(frames) * size_t(channels);
        if (floating) {
            for (size_t i = 0; i < count; ++i) {
                const float v = std::clamp(samples[i], -1.0f, 1.0f);
                // Floats travel as bit patterns in the integer buffer; converting the value
                // instead would lose the fraction.
                std::memcpy(&packed[i], &v, sizeof v);
            }
        } else {
            for (size_t i = 0; i < count; ++i)
                packed[i] = WavPackIntegerSample(samples[i], bytes);
        }
        if (!WavpackPackSamples(context.get(), packed.data(), uint32_t(frames)))
            return fail("WavpackPackSamples");
        done += frames;
        // A total of 0 reports 1.0 rather than dividing by zero.
        if (progress && !progress(total > 0 ? double(done) / double(total) : 1.0))
            return false;
    }
    // The library holds back samples until a block is full, so the rest has to be flushed before
    // the tag is written.
    if (!WavpackFlushSamples(context.get()))
        return fail("WavpackFlushSamples");

    const std::string sheet = MarkersToCueSheet(metadata.Markers(), data->FrameRate());
    const Image cover = metadata.Artwork();
    // Item sizes are passed as int. Half its range leaves ample room for the file name put before
    // the picture.
    const bool writeCover =
        !cover.MimeType().empty() && !cover.Encoded().empty() && cover.Encoded().size() < size_t(INT32_MAX / 2);
    bool tagged = false;
    // The entries of one key are the values of one item, NUL-separated.
    TagFieldList items;
    for (const auto& [key, value] : APEItemsForExport(metadata)) {
        // Two entries "Artist" with A and B become one item "A", NUL, "B", which the decoder
        // splits again. Keys differing only in case are merged under the first spelling.
        auto same = std::find_if(items.begin(), items.end(), [&](const auto& item) { return SameKey(item.first, key.c_str()); });
        if (same == items.end())
            items.emplace_back(key, value);
        else
            same->second += std::string(1, '\0') + value;
    }
    for (const auto& [key, value] : items) {
        // An item's key is unique: the markers' sheet and the artwork replace
        // items of their keys.
        if ((!sheet.empty() && SameKey(key, kCueSheetKey)) || (writeCover && SameKey(key, kFrontCoverKey)))
            continue;
        if (!WavpackAppendTagItem(context.get(), key.c_str(), value.data(), int(value.size())))
            return fail("WavpackAppendTagItem");
        tagged = true;
    }
    if (!sheet.empty()) {
        if (!WavpackAppendTagItem(context.get(), kCueSheetKey, sheet.data(), int(sheet.size())))
            return fail("WavpackAppendTagItem");
        tagged = true;
    }
    // Binary items read from a WavPack file go back too, but for the ones
    // the artwork stands for: the picture read as the artwork (replaced or
    // removed with it) and the front cover the artwork is written as.
    if (const auto* ape = dynamic_cast<const MetaDataImplAPE*>(&metadata.Impl())) {
        const TagFieldList& binary = ape->BinaryItems();
        // If a file's only cover was "Cover Art (Back)", that item was read as the artwork: it is
        // left out here, and the picture goes out below as the front cover.
        const int chosen = ChosenCover(binary);
        for (size_t i = 0; i < binary.size(); ++i) {
            const auto& [key, value] = binary[i];
            if (int(i) == chosen || (writeCover && SameKey(key, kFrontCoverKey)))
                continue;
            if (!WavpackAppendBinaryTagItem(context.get(), key.c_str(), value.data(), int(value.size())))
                return fail("WavpackAppendBinaryTagItem");
            tagged = true;
        }
    }
    if (writeCover) {
        // The same layout that CoverBytes takes apart: name, NUL, picture. Types other than PNG
        // are named cover.jpg.
        const std::string item =
            std::string(cover.MimeType() == "image/png" ? "cover.png" : "cover.jpg") + '\0' + cover.Encoded();
        if (!WavpackAppendBinaryTagItem(context.get(), kFrontCoverKey, item.data(), int(item.size())))
            return fail("WavpackAppendBinaryTagItem");
        tagged = true;
    }
    // Appending only collects the items; this call writes them, after the last audio block.
    // Without items no tag is written.
    if (tagged && !WavpackWriteTag(context.get()))
        return fail("WavpackWriteTag");

    // The first block announces the frame count; a source that ended early
    // would leave readers expecting frames that never come.
    if (done != total && !sink.firstBlock.empty()) {
        // Corrects the count in the kept copy, for example from 10000 to the 8192 frames that
        // came; the write below puts it over the block already in the file.
        WavpackUpdateNumSamples(context.get(), sink.firstBlock.data());
        try {
            WriteFully(target.fd, sink.firstBlock.data(), sink.firstBlock.size(), target.path, 0);
        } catch (const std::exception& e) {
            sink.failure = e.what();
            return fail("rewriting the first block");
        }
    }
    return true;
}

} // namespace PN
