/*
 * Carries a stream entry's first error, and its end, from the audio thread to callbacks on the
 * main thread: SetError claims and fills a fixed buffer, then triggers ReportError, which picks
 * the callback.
 */
#include "AudioIO/StreamErrorState.h"

#include <cstring>

namespace PN {

StreamErrorState::StreamErrorState(ErrorCallback errorCallback, boost::function<void()> endCallback,
                                   ErrorCallback rateChangeCallback)
    : errorCallback_(std::move(errorCallback)), rateChangeCallback_(std::move(rateChangeCallback)),
      endCallback_(std::move(endCallback)), errorCaller_([this] { ReportError(); }),
      endCaller_([this] { ReportEnd(); })
{
    PlatformMemoryHint(memoryHints_, this, sizeof(*this));
}

// Members are destroyed in reverse order, so both callers go before the callbacks and the message
// their reports use.
StreamErrorState::~StreamErrorState() = default;

void StreamErrorState::SetError(const char* text, bool rateChanged)
{
    bool expected = false;
    if (!claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return;
    const std::size_t length = text ? strnlen(text, kMaxMessage) : 0;
    if (length)
        std::memcpy(message_, text, length);
    // At most 263 characters were copied, so the terminator fits the 264-byte buffer; null text
    // gives an empty message.
    message_[length] = 0;
    rateChanged_ = rateChanged;
    // Publishes message_ and rateChanged_, which are plain fields, to readers that acquire
    // complete_.
    complete_.store(true, std::memory_order_release);
    errorCaller_.Call();
}

void StreamErrorState::DisableReports()
{
    errorCaller_.Disable();
    endCaller_.Disable();
}

std::string StreamErrorState::Message() const
{
    if (!complete_.load(std::memory_order_acquire))
        return {};
    return message_;
}

void StreamErrorState::ReportError()
{
    if (!complete_.load(std::memory_order_acquire))
        return;
    const std::string message = message_;
    if (rateChanged_ && rateChangeCallback_)
        rateChangeCallback_(message);
    else if (errorCallback_)
        errorCallback_(message);
}

void StreamErrorState::ReportEnd()
{
    if (endCallback_)
        endCallback_();
}

} // namespace PN
