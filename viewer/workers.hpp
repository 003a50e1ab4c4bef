// The threads the image library's parallel loops run on: the program's own, so that a loop started by a thread of
// the background (the sweep of the round-trip scores) runs on threads of the lowest priority, and never takes the
// CPU from a live pass or a gesture, while every other loop runs on threads of normal priority as before.
#pragma once

// Gives the image library the program's workers for its parallel loops: `threads` in all for each of the two
// priorities (the thread that starts a loop being one of them). Once, at start-up, before any other thread runs.
void useOwnWorkers(int threads);

// Makes the calling thread one of the background: it runs only when no other thread of the machine wants its CPU,
// and the library's loops it starts run on workers that do the same.
void runInBackground();

// The workers of each priority, including the thread that starts a loop.
int workerCount();
