/*
 * Wraps a POSIX semaphore, turning failed calls into WindowsError and retrying waits that a signal
 * handler interrupts.
 */
#include "Utils/Semaphore.h"

#include <cerrno>
#include <semaphore.h>

#include "Utils/SystemError.h"

namespace PN {

struct MySemaphore::Cell {
    sem_t semaphore;
};

MySemaphore::MySemaphore(int initialCount) : cell_(std::make_unique<Cell>())
{
    // Checked before the cast, which would turn -1 into 4294967295. EINVAL is passed explicitly
    // because no system call has set errno yet.
    if (initialCount < 0)
        throw WindowsError("MySemaphore, sem_init", EINVAL);
    if (sem_init(&cell_->semaphore, 0, static_cast<unsigned>(initialCount)) != 0)
        throw WindowsError("MySemaphore, sem_init");
}

MySemaphore::~MySemaphore()
{
    sem_destroy(&cell_->semaphore);
}

void MySemaphore::Post()
{
    if (sem_post(&cell_->semaphore) != 0)
        throw WindowsError("MySemaphore, sem_post");
}

void MySemaphore::Wait()
{
    while (sem_wait(&cell_->semaphore) != 0) {
        // EINTR means no count was taken, so the loop waits again.
        if (errno != EINTR)
            throw WindowsError("MySemaphore, sem_wait");
    }
}

bool MySemaphore::TryWait()
{
    for (;;) {
        if (sem_trywait(&cell_->semaphore) == 0)
            return true;
        if (errno == EAGAIN)
            return false;
        if (errno != EINTR)
            throw WindowsError("MySemaphore, sem_trywait");
    }
}

void MySemaphore::WaitAndDrain()
{
    Wait();
    // With a count of 3, Wait takes one, two TryWait calls take the others and the third returns
    // false.
    while (TryWait()) {
    }
}

int MySemaphore::Count() const
{
    int value = 0;
    if (sem_getvalue(&cell_->semaphore, &value) != 0)
        throw WindowsError("MySemaphore, sem_getvalue");
    return value;
}

} // namespace PN
