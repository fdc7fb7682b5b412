#include "FileFormats/MPG123Format.h"

#include "SoundFile/FormatSettings.h"
#include "Utils/SystemError.h"

#include <mpg123.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>
#include <stdexcept>
#include <type_traits>

namespace PN {
namespace {

using Codec = FormatSettings::Codec;

class MPG123Format : public FileFormat {
public:
    MPG123Format() : FileFormat("mpg123", "mp3") { AddExtension("mp2"); }

protected:
    std::unique_ptr<FileDecoder> DoMakeFileDecoder(const std::string& path) override
    {
        return std::make_unique<MPG123Decoder>(path);
    }
};

} // namespace

static_assert(std::is_same_v<mpg123_ssize_t, long> && std::is_same_v<off_t, long>,
              "the reader callbacks are declared with long in the header");

// The library's own reader ends the stream on a read error as it does at the
// end of the file, and its error code cannot tell them apart afterwards: this
// reader keeps the system's error for GetSamples.
long MPG123Decoder::ReadFile(void* decoder, void* buffer, size_t count)
{
    auto* self = static_cast<MPG123Decoder*>(decoder);
    for (;;) {
        const ssize_t got = read(self->file_.FD(), buffer, count);
        if (got >= 0 || errno != EINTR) {
            if (got < 0)
                self->readError_ = errno;
            return got;
        }
    }
}

long MPG123Decoder::SeekFile(void* decoder, long offset, int whence)
{
    return lseek(static_cast<MPG123Decoder*>(decoder)->file_.FD(), offset, whence);
}

void RegisterMPG123Format()
{
    static MPG123Format format;
    static std::once_flag once;
    std::call_once(once, [] { RegisterFileFormat(&format); });
}

MPG123Decoder::MPG123Decoder(const std::string& path) : format_(16, 0)
{
    if (int result = mpg123_init(); result != MPG123_OK)
        throw std::runtime_error(std::string("error init mpg123: ") + mpg123_plain_strerror(result));
    int result = MPG123_OK;
    handle_ = mpg123_new(nullptr, &result);
    if (!handle_)
        throw std::runtime_error(std::string("error init mpg123: ") + mpg123_plain_strerror(result));

    try {
        auto check = [this](int code) {
            if (code != MPG123_OK)
                throw std::runtime_error(std::string("error init mpg123: ") + mpg123_strerror(handle_));
        };
        long flags = 0;
        double ignored = 0;
        check(mpg123_getparam(handle_, MPG123_FLAGS, &flags, &ignored));
        // The tags are read by the program's own reader; the library's parse
        // of an ID3v2 tag costs time quadratic in its frames (seconds for a
        // tag of tens of thousands), so it only steps over the tag.
        check(mpg123_param(handle_, MPG123_FLAGS, (flags | MPG123_FORCE_FLOAT | MPG123_SKIP_ID3V2) & ~MPG123_PICTURE, 0));
        check(mpg123_param(handle_, MPG123_RESYNC_LIMIT, -1, 0));
        // Opened here so that the descriptor is not inherited by children.
        file_ = FDHandle(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file_.Valid())
            throw std::runtime_error("error init mpg123: " + SystemError("open " + path).ErrorText());
        check(mpg123_replace_reader_handle(handle_, ReadFile, SeekFile, nullptr));
        check(mpg123_open_handle(handle_, this));

        long rate = 0;
        int channels = 0, encoding = 0;
        check(mpg123_getformat(handle_, &rate, &channels, &encoding));
        channelCount_ = channels;
        frameRate_ = double(rate);

        check(mpg123_scan(handle_));
        const off_t length = mpg123_length(handle_);
        if (length < 0)
            throw std::runtime_error(std::string("error init mpg123: ") + mpg123_strerror(handle_));
        frameCount_ = SampleTime(length);

        // Only the stream's own form, delivered as 32-bit float.
        check(mpg123_format_none(handle_));
        check(mpg123_format(handle_, rate, channels, MPG123_ENC_FLOAT_32));
        if (encoding != MPG123_ENC_FLOAT_32)
            check(mpg123_format(handle_, rate, channels, encoding));

        format_ = ImportedFormat(0, int(Codec::mp3));
        mpg123_frameinfo info;
        if (mpg123_info(handle_, &info) == MPG123_OK) {
            if (info.layer == 2)
                format_.codec = int(Codec::mp2);
            format_.vbr = info.vbr != MPG123_CBR;
            format_.bitrate = info.bitrate;
            format_.jointStereo = info.mode == MPG123_M_JOINT;
        }
    } catch (...) {
        mpg123_close(handle_);
        mpg123_delete(handle_);
        handle_ = nullptr;
        throw;
    }
}

MPG123Decoder::~MPG123Decoder()
{
    mpg123_close(handle_);
    mpg123_delete(handle_);
}

int MPG123Decoder::GetSamples(float* out, int frames)
{
    const size_t frameBytes = size_t(channelCount_) * sizeof(float);
    const size_t wanted = size_t(frames) * frameBytes;
    size_t total = 0;
    // A read may stop short at a format notice; go on until the request is
    // met or the stream ends.
    while (total < wanted) {
        size_t done = 0;
        const int result =
            mpg123_read(handle_, reinterpret_cast<unsigned char*>(out) + total, wanted - total, &done);
        total += done;
        if (result == MPG123_DONE) {
            if (readError_ != 0)
                throw std::runtime_error("mpg123 read failed: " + SystemError("read", readError_).ErrorText());
            break;
        }
        if (result == MPG123_NEW_FORMAT || result == MPG123_OK) {
            if (done == 0 && result == MPG123_OK)
                break;
            continue;
        }
        throw std::runtime_error(std::string("mpg123 read failed: ") + mpg123_strerror(handle_));
    }
    return int(total / frameBytes);
}

void MPG123Decoder::Seek(SampleTime frame)
{
    if (mpg123_seek(handle_, off_t(frame), SEEK_SET) < 0)
        throw std::runtime_error(std::string("mpg123 seek failed: ") + mpg123_strerror(handle_));
}

} // namespace PN
