// The kernel keeps the threads of a process that sleep on a lock or a condition
// in a table of wait queues. Since Linux 6.16 each process has a table of its
// own, sized for the number of CPUs rather than threads: on a 2-core machine it
// has 16 slots. Zelvane keeps one sleeping worker per event, so a table of
// 1,000 events puts some sixty sleepers in every slot, and every wake-up on the
// road of an event (the worker's, the reply's, a log lock's) walks one of those
// chains: at 1,000 events that doubled the window's CPU time per event, at
// 10,000 it multiplied it by four.
//
// ReserveWaitTable gives the process a table with room for tens of thousands of
// sleeping workers. Process-wide and permanent; call it once from main before
// the first thread starts. On kernels without a table per process it does
// nothing and reports -1, which is no fault: those share one large table.
#pragma once

// 0 when the table was set; -1 when the kernel has no table of its own to set.
int ReserveWaitTable();
