// The process's table of sleeping threads: after ReserveWaitTable it has room
// for a sleeper per event of a large table, on kernels that keep one table per
// process; elsewhere the call reports that there was nothing to set.
#include "core/WaitTable.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <cerrno>

#ifndef PR_FUTEX_HASH
#define PR_FUTEX_HASH 78
#endif
#ifndef PR_FUTEX_HASH_GET_SLOTS
#define PR_FUTEX_HASH_GET_SLOTS 2
#endif

TEST(WaitTableTest, TheProcessGetsRoomForTensOfThousandsOfSleepers) {
    const int reserved = ReserveWaitTable();
    errno = 0;
    const int slots = prctl(PR_FUTEX_HASH, PR_FUTEX_HASH_GET_SLOTS, 0UL, 0UL, 0UL);
    if (slots < 0 && errno == EINVAL) {
        EXPECT_EQ(reserved, -1);
        GTEST_SKIP() << "this kernel keeps no wait table per process";
    }
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(slots, 8192);
}
