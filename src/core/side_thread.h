#pragma once
// Threads started beside the window's start: on another processor, or giving way to it.

#include <functional>
#include <thread>

namespace side_thread {

// Starts `work` in a thread kept off the calling thread's processor until it runs: a new thread
// is queued on its creator's processor and waits there while the creator keeps it busy (a program
// starting up does), 1–3 ms where measured. Once running, the thread may go anywhere again. On a
// single processor, or where the processor cannot be told, it is a plain thread.
std::thread start(std::function<void()> work);

// Makes the calling thread give way to the program's other threads when they share a processor
// (a nice value of 10, for this thread alone; a thread already nicer stays as it is), for work
// that runs behind the window while it is made. Where nothing else waits, the thread runs as fast
// as before. Not undone: an ordinary user may not lower a nice value again.
void give_way();

} // namespace side_thread
