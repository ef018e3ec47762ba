// PromptWakeUps asks the kernel, for the calling thread and while the object
// lives, to wake the thread on time at the end of a sleep: the end of a "-delay"
// pause. A short scheduler slice (100 µs, on kernels that take one for normal
// threads, Linux 6.12 and later) lets a thread that wakes get the processor from a
// busy thread at once, instead of when that thread's slice runs out. It is asked
// for the last approach of a pause only: a worker that wakes for anything else
// (a reply, a new run) must not preempt the thread that reads the next record.
// The destructor gives the thread the default slice back. Neither needs any
// rights; the thread's share of the processor does not change.
//
// LowerTimerSlack, once per thread, takes the least timer slack: by default the
// kernel lets a normal thread's timed sleeps end up to 50 µs late, so that it can
// serve several wake-ups at once.
//
// Thread safety: each changes the calling thread's own settings only; an object
// must be destroyed on the thread that made it.
#pragma once

class PromptWakeUps {
  public:
    PromptWakeUps();
    ~PromptWakeUps();
    PromptWakeUps(const PromptWakeUps&) = delete;
    PromptWakeUps& operator=(const PromptWakeUps&) = delete;

    // 0 when the short slice was set; -1 when the system refused it (no fault:
    // the thread then wakes as late as the system's defaults let it).
    int Status() const { return sliceSet ? 0 : -1; }

    // 0 when set; -1 when the system refused it.
    static int LowerTimerSlack();

  private:
    bool sliceSet = false;
};
