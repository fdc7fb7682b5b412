#pragma once
// One process-wide replaceable value behind a mutex: a handler, a hook or a
// store that start-up (or a test) sets and any thread reads.
//
//   using LoopMakerSlot = ProcessSlot<struct LoopMakerTag, NestedEventLoopMaker>;
//   LoopMakerSlot::Set(std::move(maker));
//   NestedEventLoopMaker maker = LoopMakerSlot::Get(); // a copy, used without the lock
//
// A slot is made on first use and never destroyed: threads still running at
// exit (workers, the crash handler, a late log line) may read it after static
// destructors have run. The value a Set replaces dies after the lock is
// released, so its destructor may use the slot again.

#include <mutex>
#include <utility>

namespace PN {

template <typename Tag, typename T>
class ProcessSlot {
public:
    static T Get()
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        return State().value;
    }

    static void Set(T value)
    {
        {
            std::lock_guard<std::mutex> lock(State().mutex);
            std::swap(State().value, value);
        }
        // `value` now holds the old one, released here, outside the lock.
    }

    // Runs f(value) under the lock; f must not use the slot again.
    template <typename F>
    static auto With(F&& f)
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        return f(State().value);
    }

private:
    struct Slot {
        std::mutex mutex;
        T value{};
    };
    static Slot& State()
    {
        static Slot* slot = new Slot; // never destroyed, see above
        return *slot;
    }
};

} // namespace PN
