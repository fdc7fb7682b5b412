#include "Corvel/CallAfterDelay.h"

#include "Utils/DelayedCall.h"

#include <chrono>
#include <thread>

namespace PN {

void CallAfterDelay(std::function<void()> call, int delayMs)
{
    std::thread([call = std::move(call), delayMs]() mutable {
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // The call's captures are released on the main thread, where it ran.
        MainThreadCaller().Call([call = std::move(call)] { call(); });
    }).detach();
}

} // namespace PN
