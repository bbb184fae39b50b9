#pragma once
// A short thread started beside the calling one, on another processor.

#include <functional>
#include <thread>

namespace side_thread {

// Starts `work` in a thread kept off the calling thread's processor until it runs: a new thread
// is queued on its creator's processor and waits there while the creator keeps it busy (a program
// starting up does), here for 1–3 ms. Once running, the thread may go anywhere again. On a single
// processor, or where the processor cannot be told, it is a plain thread.
std::thread start(std::function<void()> work);

} // namespace side_thread
