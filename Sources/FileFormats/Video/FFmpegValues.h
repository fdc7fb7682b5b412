#pragma once
// Owning holders of FFmpeg frames and packets, and a registry that frees the
// FFmpeg objects of its owner when the owner goes (in descending address
// order, so an owner never depends on registration order). FFmpeg's headers
// stay out of here.

#include <boost/function.hpp>

#include <map>

struct AVFrame;
struct AVPacket;
struct SwsContext;
struct AVCodecContext;
struct AVFormatContext;
struct AVDictionary;

namespace PN {

class AVFrameVal {
public:
    // An empty frame; throws AVError "AVFrameVal, av_frame_alloc" when out of memory.
    AVFrameVal();
    // A reference to the same pictures when the source holds one (width not 0),
    // else a fresh empty frame.
    AVFrameVal(const AVFrameVal& other);
    AVFrameVal(AVFrameVal&& other) noexcept : frame_(other.frame_) { other.frame_ = nullptr; }
    AVFrameVal& operator=(AVFrameVal other) noexcept
    {
        swap(other);
        return *this;
    }
    ~AVFrameVal();

    void swap(AVFrameVal& other) noexcept
    {
        AVFrame* held = frame_;
        frame_ = other.frame_;
        other.frame_ = held;
    }
    AVFrame* Get() const { return frame_; }
    AVFrame* operator->() const { return frame_; }
    // A new reference to the held frame; the caller frees it.
    AVFrame* Clone() const;

private:
    AVFrame* frame_;
};

class AVPacketVal {
public:
    // An empty packet; throws AVError "AVPacketVal, av_packet_alloc" when out of memory.
    AVPacketVal();
    // Takes ownership of `packet` (may be null).
    explicit AVPacketVal(AVPacket* packet) : packet_(packet) {}
    AVPacketVal(AVPacketVal&& other) noexcept : packet_(other.packet_) { other.packet_ = nullptr; }
    AVPacketVal& operator=(AVPacketVal&& other) noexcept;
    AVPacketVal(const AVPacketVal&) = delete;
    AVPacketVal& operator=(const AVPacketVal&) = delete;
    ~AVPacketVal();

    // Frees the held packet and takes `packet`.
    void Set(AVPacket* packet);
    AVPacket* Get() const { return packet_; }
    AVPacket* operator->() const { return packet_; }
    unsigned char* Data() const;
    int Size() const;

private:
    AVPacket* packet_;
};

class AVCleanup {
public:
    AVCleanup() = default;
    AVCleanup(const AVCleanup&) = delete;
    AVCleanup& operator=(const AVCleanup&) = delete;
    ~AVCleanup();

    // Each registers the object with its freeing call and returns it; null is
    // returned unregistered. A second registration of an address replaces the first.
    SwsContext* Add(SwsContext* context);
    AVFrame* Add(AVFrame* frame);
    AVPacket* Add(AVPacket* packet);
    AVCodecContext* Add(AVCodecContext* context);
    AVFormatContext* Add(AVFormatContext* context);
    AVDictionary* Add(AVDictionary* dictionary);

    // Frees that object now; an address not registered is reported and ignored.
    void FreeNow(void* address);

private:
    void Register(void* address, boost::function<void()> cleanup);

    std::map<void*, boost::function<void()>> cleanup_;
};

} // namespace PN
