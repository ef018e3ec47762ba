// A thread that must wake on time (a response worker at the end of a "-delay")
// asks the kernel for it with AskForPromptWakeUps, for itself only:
// - the least timer slack: by default the kernel lets a normal thread's timed
//   sleeps end up to 50 µs late, so that it can serve several wake-ups at once;
// - a short scheduler slice: on kernels that take one for normal threads (Linux
//   6.12 and later), a thread with a short slice that wakes up gets the processor
//   from a busy thread at once instead of when that thread's slice runs out, which
//   on a busy machine is milliseconds later. The thread's share of the processor
//   does not change.
// Neither needs any rights, and the sleeps stay sleeps: idle costs nothing more.
// Thread safety: it changes the calling thread's own settings only.
#pragma once

// 0 when both were set; -1 when the system took one of them or neither (no fault:
// the thread then wakes as late as the system's defaults let it).
int AskForPromptWakeUps();
