/*
 * Turns encoded JPEG or PNG bytes into RGBA pixels and back through libavcodec and libswscale, and
 * gives encoded pictures a cache file. Bytes and cache files both go through MakeImpl, which
 * decodes and then registers the pair; a decoded picture is first encoded as JPEG and then
 * registered. The finished Impl is shared as const by copies of an Image. The registry of cache
 * files is static and guarded by a mutex. The header readers work on the bytes alone and decode no
 * pixels.
 */
#include "MetaData/Image.h"
#include "Utils/StdoutArchive.h"

#include "Utils/CacheFolder.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {

// Filled in before it is handed to an Image and read-only from then on. The picture may be null
// while the bytes and cache file are set, and the reverse holds when encoding failed.
struct Image::Impl {
    std::string mimeType;
    std::string encoded;
    std::string cacheFile;
    DecodedPicturePtr picture;
};

namespace {

// Pictures past this many pixels are refused rather than decoded: cover art
// never needs them and a crafted header must not make us allocate gigabytes.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

// The libav free functions take the address of the pointer and null it; here that is just the
// deleter's own copy.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

// RGBA rows at a stride aligned for the scaler's vector code, with a spare
// row of slack at the end.
struct PaddedRows {
    // Rounds the row size up to a multiple of 64 bytes: a width of 100 needs 400 bytes and gets a
    // stride of 448. Rows must therefore be reached through Row or the stride, not by width * 4.
    PaddedRows(int width, int height)
        : stride(int((size_t(width) * 4 + 63) & ~size_t(63))), buffer(size_t(stride) * size_t(height + 1) + 64)
    {
    }
    uint8_t* data() { return buffer.data(); }
    uint8_t* Row(int y) { return buffer.data() + size_t(y) * size_t(stride); }

    int stride;
    std::vector<uint8_t> buffer;
};

DecodedPicturePtr Decode(AVCodecID codecId, const uint8_t* bytes, size_t count)
{
    const AVCodec* codec = avcodec_find_decoder(codecId);
    // The packet size is an int, and the padding is added to the count below, so the sum must stay
    // within INT32_MAX.
    if (!codec || count > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
        return nullptr;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return nullptr;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    // The decoder may read a little past the data: give it zeroed padding.
    std::vector<uint8_t> padded(count + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), bytes, count);
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return nullptr;
    // The packet merely borrows these bytes: it has no buffer reference of its own, so the vector
    // frees them and must live until decoding is done.
    packet->data = padded.data();
    packet->size = int(count);
    if (avcodec_send_packet(context.get(), packet.get()) < 0)
        return nullptr;
    // A null packet signals the end of input, which makes a decoder that holds its frame back
    // release it.
    avcodec_send_packet(context.get(), nullptr);
    if (avcodec_receive_frame(context.get(), frame.get()) < 0)
        return nullptr;
    const int width = frame->width, height = frame->height;
    // The product is taken in 64 bits so it cannot overflow before the comparison; 8192 x 8192 is
    // exactly the limit and still passes.
    if (width <= 0 || height <= 0 || int64_t(width) * height > kMaxPixels)
        return nullptr;
    // Source and target sizes are equal, so this converts the pixel format without scaling.
    SwsPtr scaler(sws_getContext(width, height, AVPixelFormat(frame->format), width, height, AV_PIX_FMT_RGBA,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return nullptr;
    // The scaler may write past the end of a row: convert into rows with
    // room to spare, then keep only the pixels.
    PaddedRows rows(width, height);
    uint8_t* planes[4] = {rows.data(), nullptr, nullptr, nullptr};
    int strides[4] = {rows.stride, 0, 0, 0};
    // The return value is the number of rows written; fewer than the full height would leave part
    // of the picture unset.
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, height, planes, strides) != height)
        return nullptr;
    auto picture = std::make_shared<DecodedPicture>();
    picture->width = width;
    picture->height = height;
    // The result is tightly packed, width * 4 bytes a row, which is the size EncodeJPEG checks
    // for.
    picture->rgba.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(picture->rgba.data() + size_t(y) * size_t(width) * 4, rows.Row(y), size_t(width) * 4);
    return picture;
}

// Bytes that do not decode still get an Impl, with a null picture, and are registered like others.
// A failure to write the cache file propagates, so no Impl comes out of it.
std::shared_ptr<Image::Impl> MakeImpl(const std::string& mimeType, const std::string& bytes)
{
    auto impl = std::make_shared<Image::Impl>();
    impl->mimeType = mimeType;
    impl->encoded = bytes;
    impl->picture = ImageFromData(bytes.data(), bytes.size());
    impl->cacheFile = CacheImageData(mimeType, bytes);
    return impl;
}

// Gives the accessors that return references something lasting to refer to when an Image has no
// Impl.
const std::string& EmptyString()
{
    static const std::string empty;
    return empty;
}

} // namespace

// Chooses the decoder from the first two bytes alone, so a wrong MIME type does no harm. A single
// JPEG file is decoded as one Motion JPEG frame.
DecodedPicturePtr ImageFromData(const void* data, size_t count)
{
    if (count < 2)
        return nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes[0] == 0x89 && bytes[1] == 0x50) {
        DecodedPicturePtr picture = Decode(AV_CODEC_ID_PNG, bytes, count);
        if (!picture)
            PN::ArchivedOutput() << "ImageFromData, png image failed to load." << std::endl;
        return picture;
    }
    if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
        DecodedPicturePtr picture = Decode(AV_CODEC_ID_MJPEG, bytes, count);
        if (!picture)
            PN::ArchivedOutput() << "ImageFromData, jpeg image failed to load." << std::endl;
        return picture;
    }
    PN::ArchivedOutput() << "ImageFromData, unrecognized file format." << std::endl;
    return nullptr;
}

std::string PictureMimeType(const std::string& bytes)
{
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0x89 && uint8_t(bytes[1]) == 0x50)
        return "image/png";
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8)
        return "image/jpeg";
    return std::string();
}

namespace {

// The caller must have checked that the bytes exist, and count may be at most 4. The bytes 01 02
// give 258.
uint32_t BigEndian(const std::string& bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
    return value;
}

PictureHeader PNGHeader(const std::string& bytes)
{
    PictureHeader header;
    // The signature, then IHDR: length, type, width, height, bit depth, colour type.
    if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0)
        return header;
    const uint32_t width = BigEndian(bytes, 16, 4), height = BigEndian(bytes, 20, 4);
    const int bitDepth = uint8_t(bytes[24]), colourType = uint8_t(bytes[25]);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return header;
    int depth = 0, colors = 0;
    // Depth is the bit depth times the channels of the colour type: 8-bit RGBA, type 6, gives 32.
    // An unknown type returns zeros, as the header is filled in after the switch.
    switch (colourType) {
    case 0: depth = bitDepth; break;
    case 2: depth = bitDepth * 3; break;
    case 4: depth = bitDepth * 2; break;
    case 6: depth = bitDepth * 4; break;
    case 3: {
        depth = 24; // palette entries are 8-bit RGB, whatever the index width
        // Walks the chunks from just past the signature. A palette entry takes 3 bytes, so a PLTE
        // length of 768 means 256 colours.
        for (size_t at = 8; at + 8 <= bytes.size();) {
            const uint32_t length = BigEndian(bytes, at, 4);
            if (bytes.compare(at + 4, 4, "PLTE") == 0) {
                colors = int(length / 3);
                break;
            }
            // The palette has to come before the image data, so there is no point in looking past
            // IDAT. A length greater than the whole file ends the walk too, leaving colors at 0.
            if (bytes.compare(at + 4, 4, "IDAT") == 0 || length > bytes.size())
                break;
            // The 12 bytes are the length, type and CRC around the data: IHDR at 8 with 13 bytes
            // of data leads to the next chunk at 33.
            at += size_t(length) + 12;
        }
        break;
    }
    default: return header;
    }
    header.width = int(width);
    header.height = int(height);
    header.depth = depth;
    header.colors = colors;
    return header;
}

// Steps from marker to marker, starting after the two-byte start marker, until a frame header
// gives the size. Running out of bytes or losing the marker sequence returns zeros.
PictureHeader JPEGHeader(const std::string& bytes)
{
    PictureHeader header;
    for (size_t at = 2; at + 4 <= bytes.size();) {
        if (uint8_t(bytes[at]) != 0xFF)
            return header;
        const uint8_t marker = uint8_t(bytes[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // These markers stand alone with no length field; reading one would take the following
        // bytes for a length.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const uint32_t length = BigEndian(bytes, at + 2, 2);
        // Start of frame, any kind but the DHT, JPG and DAC markers that share the range.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // The loop guarantees just 4 bytes, but the frame header is read up to at + 9. It
            // holds the sample precision, height, width and component count, so 8 bits and 3
            // components give a depth of 24.
            if (length < 8 || at + 10 > bytes.size())
                return header;
            header.height = int(BigEndian(bytes, at + 5, 2));
            header.width = int(BigEndian(bytes, at + 7, 2));
            header.depth = uint8_t(bytes[at + 4]) * uint8_t(bytes[at + 9]);
            return header;
        }
        // Compressed data follows a start of scan, so marker stepping ends there. The length
        // counts its own two bytes, so less than 2 is malformed.
        if (marker == 0xDA || length < 2)
            return header;
        // Skips the marker as well as the segment: a length of 16 moves on by 18.
        at += 2 + size_t(length);
    }
    return header;
}

} // namespace

PictureHeader ReadPictureHeader(const std::string& bytes)
{
    const std::string type = PictureMimeType(bytes);
    if (type == "image/png")
        return PNGHeader(bytes);
    if (type == "image/jpeg")
        return JPEGHeader(bytes);
    return PictureHeader();
}

std::string EncodeJPEG(const DecodedPicture& picture)
{
    const int width = picture.width, height = picture.height;
    // The row copies below trust the dimensions, so the pixel buffer must match them exactly.
    if (width <= 0 || height <= 0 || picture.rgba.size() != size_t(width) * size_t(height) * 4)
        return std::string();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        return std::string();
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return std::string();
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // The encoder will not open without a time base, though it means nothing for a still picture.
    context->time_base = AVRational{1, 25};
    // Selects a constant quantiser instead of a target bit rate. FF_QP2LAMBDA turns the quantiser
    // 2 into the units that libavcodec expects; a lower value keeps more detail.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * 2;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return std::string();
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet)
        return std::string();
    frame->format = context->pix_fmt;
    frame->width = width;
    frame->height = height;
    // The quantiser is also taken from the frame, so it has to carry the same value as the
    // context.
    frame->quality = context->global_quality;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return std::string();
    SwsPtr scaler(sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUVJ420P,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        return std::string();
    // The packed pixels are copied into aligned rows with slack, as the scaler's vector code may
    // read past the end of a row.
    PaddedRows rows(width, height);
    for (int y = 0; y < height; ++y)
        std::memcpy(rows.Row(y), picture.rgba.data() + size_t(y) * size_t(width) * 4, size_t(width) * 4);
    const uint8_t* source[4] = {rows.data(), nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {rows.stride, 0, 0, 0};
    sws_scale(scaler.get(), source, sourceStrides, 0, height, frame->data, frame->linesize);
    if (avcodec_send_frame(context.get(), frame.get()) < 0)
        return std::string();
    // A null frame marks the end of input, so the loop below can drain what the encoder still
    // holds.
    avcodec_send_frame(context.get(), nullptr);
    std::string out;
    while (avcodec_receive_packet(context.get(), packet.get()) >= 0) {
        out.append(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
        av_packet_unref(packet.get());
    }
    return out;
}

std::string CacheImageData(const std::string& mimeType, const std::string& bytes)
{
    if (mimeType.empty() && bytes.empty())
        return std::string();
    // Held across the file writing too, so two threads with the same pair cannot both create a
    // file for it.
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::string> registry;
    std::lock_guard<std::mutex> lock(mutex);
    // Looking up a new pair inserts an empty path, which counts as not yet written. It is filled
    // in after both writes succeed, so after an exception a later call tries again. The key holds
    // the full bytes, which stay in memory for the life of the process.
    std::string& path = registry[{mimeType, bytes}];
    if (!path.empty())
        return path;
    int fd = -1;
    std::string name = MakeCacheFile("Image", fd);
    FDHandle file(fd);
    try {
        // The extra byte is the NUL that ends the type: "image/png" takes 10 bytes, and the
        // picture starts at offset 10.
        WriteFully(fd, mimeType.c_str(), mimeType.size() + 1, name);
        WriteFully(fd, bytes.data(), bytes.size(), name);
    } catch (...) {
        // Leave no half-written file registered for this content.
        ::unlink(name.c_str());
        throw;
    }
    path = name;
    return path;
}

Image::Image() = default;

Image::Image(const std::string& mimeType, const std::string& bytes) : impl_(MakeImpl(mimeType, bytes)) {}

Image::Image(DecodedPicturePtr picture)
{
    auto impl = std::make_shared<Impl>();
    impl->picture = std::move(picture);
    if (impl->picture) {
        impl->encoded = EncodeJPEG(*impl->picture);
        if (impl->encoded.empty())
            PN::ArchivedOutput() << "Image::Impl::Impl(const wxImage &img), image failed to save." << std::endl;
        else
            impl->mimeType = "image/jpeg";
    }
    // With no picture, or after a failed encoding, both strings are empty and this returns an
    // empty path without making a file.
    impl->cacheFile = CacheImageData(impl->mimeType, impl->encoded);
    impl_ = std::move(impl);
}

// Tells whether there are pixels, not whether there are bytes: an undecodable image is null yet
// still returns its MIME type, bytes and cache file.
bool Image::IsNull() const { return !impl_ || !impl_->picture; }
int Image::Width() const { return IsNull() ? 0 : impl_->picture->width; }
int Image::Height() const { return IsNull() ? 0 : impl_->picture->height; }

void Image::GetEncoded(std::string& mimeType, std::string& bytes) const
{
    mimeType = MimeType();
    bytes = Encoded();
}

const std::string& Image::MimeType() const { return impl_ ? impl_->mimeType : EmptyString(); }
const std::string& Image::Encoded() const { return impl_ ? impl_->encoded : EmptyString(); }
const std::string& Image::CacheFile() const { return impl_ ? impl_->cacheFile : EmptyString(); }

const DecodedPicturePtr& Image::Picture() const
{
    static const DecodedPicturePtr none;
    return impl_ ? impl_->picture : none;
}

// The content goes through MakeImpl and so through the registry. If this process has not yet seen
// the pair, a new cache file is written, and the image's CacheFile() is then not the path given
// here.
Image ImageFromCacheFile(const std::string& path)
{
    if (path.empty())
        return Image();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw SystemError("ReadCacheFile(), open");
    FDHandle file(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        throw SystemError("ReadCacheFile(), fstat");
    std::string content(size_t(info.st_size), '\0');
    // Getting fewer bytes than fstat reported is an error, so a truncated picture is not accepted.
    if (ReadFully(fd, content.data(), content.size(), "ReadCacheFile()") != content.size())
        throw SystemError("ReadCacheFile(), read", EIO);
    // The MIME type ends at a NUL; a file without one is not an image cache file.
    size_t nul = content.find('\0');
    // An empty file ends here as well, since it holds no NUL.
    if (nul == std::string::npos)
        throw SystemError("ReadCacheFile(), read", EILSEQ);
    return Image(MakeImpl(content.substr(0, nul), content.substr(nul + 1)));
}

} // namespace PN
