#include "core/PromptWakeUps.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace {

#if defined(__linux__)
// One microsecond: well below what a "-delay" can resolve, yet not zero, which
// the kernel reads as "back to the default".
constexpr unsigned long kTimerSlackNanoseconds = 1000;
// The shortest slice the kernel grants a normal thread.
constexpr std::uint64_t kSliceNanoseconds = 100000;

// The kernel's struct sched_attr (its first version), which the C library does
// not declare everywhere.
struct SchedulerAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};

// A runtime of 0 gives the thread the default slice again.
int SetSlice(std::uint64_t nanoseconds) {
    SchedulerAttributes attributes{};
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return -1;
    // Only a normal thread's slice; its policy and nice value stay as they are.
    if (attributes.policy != SCHED_OTHER) return -1;
    attributes.size = sizeof attributes;
    attributes.flags = 0;
    attributes.runtime = nanoseconds;
    return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0 ? 0 : -1;
}
#endif

}  // namespace

PromptWakeUps::PromptWakeUps() {
#if defined(__linux__)
    sliceSet = SetSlice(kSliceNanoseconds) == 0;
#endif
}

PromptWakeUps::~PromptWakeUps() {
#if defined(__linux__)
    if (sliceSet) SetSlice(0);
#endif
}

int PromptWakeUps::LowerTimerSlack() {
#if defined(__linux__)
    return prctl(PR_SET_TIMERSLACK, kTimerSlackNanoseconds, 0UL, 0UL, 0UL) == 0 ? 0 : -1;
#else
    return -1;
#endif
}
