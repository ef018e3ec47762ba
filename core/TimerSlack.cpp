#include "core/TimerSlack.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {

// One microsecond: well below what a "-delay" can resolve, yet not zero, which
// the kernel reads as "back to the default".
constexpr unsigned long kWorkerTimerSlackNanoseconds = 1000;

}  // namespace

int TightenTimerSlack() {
#if defined(__linux__)
    return prctl(PR_SET_TIMERSLACK, kWorkerTimerSlackNanoseconds, 0UL, 0UL, 0UL) == 0 ? 0 : -1;
#else
    return -1;
#endif
}
