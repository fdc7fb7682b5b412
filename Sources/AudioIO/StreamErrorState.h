#pragma once
// The error and end reports of one source or destination of an AudioStreamer.
// The audio thread records the first error without allocating; the callbacks
// then run on the main thread.

#include "Utils/RTEntry.h"
#include "Utils/PlatformUtils.h"
#include "Utils/RTCaller.h"

#include <atomic>
#include <cstddef>
#include <string>

#include <boost/function.hpp>

namespace PN {

class StreamErrorState {
public:
    using ErrorCallback = boost::function<void(const std::string& message)>;

    // Longest message kept; longer texts are cut.
    static constexpr std::size_t kMaxMessage = 263;

    StreamErrorState(ErrorCallback errorCallback, boost::function<void()> endCallback,
                     ErrorCallback rateChangeCallback = {});
    ~StreamErrorState();
    StreamErrorState(const StreamErrorState&) = delete;
    StreamErrorState& operator=(const StreamErrorState&) = delete;

    // Any thread; the first error wins and later ones change nothing, so that the
    // main thread's rate check and a failing callback on the audio thread never
    // write the message together. A rate change reports through the rate-change
    // callback (when set) instead of the error callback.
    PN_RT_ENTRY void SetError(const char* text, bool rateChanged = false);
    void SetError(const std::string& text, bool rateChanged = false) { SetError(text.c_str(), rateChanged); }
    // True from the first SetError on: the entry is then skipped.
    bool IsErrored() const { return claimed_.load(std::memory_order_acquire); }

    bool HasEndCallback() const { return !endCallback_.empty(); }
    // Audio thread: the end report; triggers coalesce until it has run.
    PN_RT_ENTRY void TriggerEnd() { endCaller_.Call(); }

    // Reports already triggered no longer run (the entry was removed).
    void DisableReports();

    // Main thread, once the error was reported: the message as kept.
    std::string Message() const;

private:
    void ReportError();
    void ReportEnd();

    ErrorCallback errorCallback_;
    ErrorCallback rateChangeCallback_;
    boost::function<void()> endCallback_;
    std::atomic<bool> claimed_{false};  // taken by the first SetError
    std::atomic<bool> complete_{false}; // the message is written (release) before the report runs
    bool rateChanged_ = false;          // written by the claimer before complete_
    char message_[kMaxMessage + 1] = {};
    RTCaller errorCaller_;
    RTCaller endCaller_;
    PlatformMemoryRegions memoryHints_;
};

} // namespace PN
