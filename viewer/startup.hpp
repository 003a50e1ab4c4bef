// What the process settles before it does anything else: each setting holds only for what comes after it, and
// some only for the threads started after it.
#pragma once

// In this order: the image library's log silenced; the heap's policies (memory.hpp: freed images kept for the next
// pass, one heap for every thread), which hold only for threads that have not yet allocated or freed anything;
// then the program's `threads` workers of each priority (workers.hpp), whose threads free their start-up state
// at once; and the software renderer's shader setting (backend.hpp), read when the window system loads its
// driver. Once, first thing in main, while the process has one thread.
void prepareProcess(int threads);
