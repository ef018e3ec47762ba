// The kernel lets the timed sleeps of a thread end up to its timer slack late, so
// that it can serve several wake-ups at once: 50 µs for a normal thread. A thread
// that must wake on time (a response worker's "-delay") asks for the least slack
// for itself with TightenTimerSlack. It changes the calling thread only and needs
// no rights; the sleep itself stays a sleep, so idle costs nothing more.
#pragma once

// 0 when the calling thread's slack was set; -1 where the system has no such setting.
int TightenTimerSlack();
