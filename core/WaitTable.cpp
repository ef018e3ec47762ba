#include "core/WaitTable.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {

// 8,192 slots of 64 bytes: half a megabyte, about one sleeper per slot at
// 10,000 events.
constexpr unsigned long kWaitTableSlots = 8192;

}  // namespace

int ReserveWaitTable() {
#if defined(__linux__)
// Older headers lack the names; the numbers are the kernel's.
#ifndef PR_FUTEX_HASH
#define PR_FUTEX_HASH 78
#endif
#ifndef PR_FUTEX_HASH_SET_SLOTS
#define PR_FUTEX_HASH_SET_SLOTS 1
#endif
    return prctl(PR_FUTEX_HASH, PR_FUTEX_HASH_SET_SLOTS, kWaitTableSlots, 0UL, 0UL) == 0 ? 0 : -1;
#else
    return -1;
#endif
}
