#pragma once
// The small toolbox every piece of code that talks to FFmpeg shares: the
// exception for failed calls, the process-wide set-up lock, the log callback,
// the encoder capability queries and the conversion of float sample data into
// an encoder's frame. FFmpeg's headers stay out of here: its types are only
// forward-declared.

#include "SoundFile/SoundData.h"

#include <cstdarg>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;

namespace PN {

// The failure of one FFmpeg call: its name and FFmpeg's (negative) error code.
class AVError : public std::exception {
public:
    AVError(const char* call, int code);
    // "<call>: <FFmpeg's text for the code>", or the text alone for an empty
    // call; "AVError <code>" where FFmpeg has no text. Built once and kept.
    const char* what() const noexcept override;

    const std::string& Call() const { return call_; }
    int Code() const { return code_; }

private:
    std::string call_;
    int code_;
    mutable std::string message_;
};

// Throws AVError(call, code) when the code is negative.
void ThrowIfAVError(const char* call, int code);

// Serialises FFmpeg set-up: the log callback's installation, the opening of
// decoders' codecs (not the reading of files' headers and tags) and whole
// exports.
std::mutex& FFmpegMutex();
// Installs the log callback once; safe to call from any thread, any number of times.
void InitFFmpeg();
// FFmpeg's messages up to its info level, into our log as "[ffmpeg] <text>".
void FFmpegLogCallback(void* context, int level, const char* format, va_list arguments);

// The encoder's sample formats (AVSampleFormat values ending with
// AV_SAMPLE_FMT_NONE), or null when it takes any.
const int* SupportedSampleFormats(const AVCodecContext* context);
// The context's layout: the encoder's first layout with that many channels,
// else FFmpeg's default for the count.
void SetChannelLayout(AVCodecContext* context, int channels);

// True for the sample formats FillAudioFrame can write.
bool IsFillableSampleFormat(int sampleFormat);

// Reads up to one encoder frame of sound at `position` into `frame`, in the
// encoder's sample format (the rest of a full-size frame silent when the
// encoder needs full frames). Returns the frames read, 0 at the end. A sample
// format it cannot write throws AVError rather than hand the encoder silence.
int FillAudioFrame(AVCodecContext* context, AVFrame* frame, const SoundDataPtr& data, SampleTime position,
                   std::vector<unsigned char>& scratch);

} // namespace PN
