#pragma once
// A counting semaphore (unnamed, process-private). Post may be called from any
// thread, audio callbacks included: it neither allocates nor locks.

#include "Utils/RTEntry.h"
#include <climits>
#include <memory>

namespace PN {

class MySemaphore {
public:
    static constexpr int kMaxCount = INT_MAX;

    // Throws WindowsError "MySemaphore, sem_init" when the semaphore cannot be made.
    explicit MySemaphore(int initialCount = 0);
    ~MySemaphore();
    MySemaphore(const MySemaphore&) = delete;
    MySemaphore& operator=(const MySemaphore&) = delete;

    // Releases one count; throws WindowsError (EOVERFLOW) beyond kMaxCount.
    PN_RT_ENTRY void Post();
    // Takes one count, waiting as long as it takes.
    void Wait();
    // Takes one count without waiting; false when there is none.
    bool TryWait();
    // Waits for one count, then takes every further count available without
    // waiting, so that one call consumes all posts made up to that moment.
    void WaitAndDrain();
    int Count() const;

private:
    struct Cell;
    std::unique_ptr<Cell> cell_; // sem_t must not move once initialised
};

} // namespace PN
