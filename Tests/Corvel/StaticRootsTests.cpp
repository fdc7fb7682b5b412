// The collector scans the static data of the libraries loaded at boot only: an
// object whose one reference lies in a library loaded later is collected.

#include "Corvel/BootModules.h"
#include "Corvel/support/CorvelHarness.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>

#include <thread>

#include <dlfcn.h>

extern "C" void** PnBootSlot();

namespace {

using SlotAccessor = void** (*)();

struct SlotAndGuardian {
    void** slot;
    SCM guardian;
};

void* LeaveInSlotInGuile(void* data)
{
    const auto* to = static_cast<const SlotAndGuardian*>(data);
    SCM object = scm_list_3(scm_from_int(1), scm_from_int(2), scm_from_int(3));
    scm_call_1(to->guardian, object);
    *to->slot = reinterpret_cast<void*>(SCM_UNPACK(object));
    return nullptr;
}

// The object is made on a thread of its own, which has ended before the
// collections: the collector scans every stack conservatively, and a stale
// copy of the address in a frame of the test's thread (the address
// sanitizer's frames are laid out otherwise) now and then kept it.
void LeaveOnlyInSlot(void** slot, SCM guardian)
{
    SlotAndGuardian to{slot, guardian};
    std::thread([&to] { scm_with_guile(&LeaveInSlotInGuile, &to); }).join();
}

__attribute__((noinline)) bool GuardianReturnsItAfterCollections(SCM guardian)
{
    for (int i = 0; i < 10; ++i) {
        scm_gc();
        if (scm_is_true(scm_call_0(guardian)))
            return true;
    }
    return false;
}

TEST(StaticRoots, OnlyLibrariesLoadedAtBootKeepObjects)
{
#ifdef __SANITIZE_THREAD__
    // The thread sanitizer holds back the collector's stop-the-world signals to
    // the toolkit's threads, and the collector gives up on forced collections.
    GTEST_SKIP() << "forced collections need the collector's signals, which the thread sanitizer delays";
#endif
    void* late = dlopen(PN_LATE_SLOT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(late, nullptr) << dlerror();
    auto lateSlot = reinterpret_cast<SlotAccessor>(dlsym(late, "PnLateSlot"));
    ASSERT_NE(lateSlot, nullptr);

    const struct Case {
        const char* name;
        void** slot;
        bool survives;
    } cases[] = {
        {"held by a library linked at boot", PnBootSlot(), true},
        {"held by a library loaded after boot", lateSlot(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PN::BootModules().ScansSection(reinterpret_cast<uintptr_t>(c.slot)), c.survives) << c.name;
        bool collected = false;
        PN::WithGuile([&] {
            SCM guardian = scm_call_0(scm_c_eval_string("make-guardian"));
            LeaveOnlyInSlot(c.slot, guardian);
            collected = GuardianReturnsItAfterCollections(guardian);
        });
        EXPECT_EQ(collected, !c.survives) << c.name;
        *c.slot = nullptr;
    }
}

} // namespace

// A program of its own: only it links pn_static_slot_boot, the library whose
// static data is there to be scanned.
int main(int argc, char** argv)
{
    PN::CorvelTest::RunInMainLoop(argc, argv);
}
