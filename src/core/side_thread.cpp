#include "core/side_thread.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace side_thread {

#if defined(__linux__)

std::thread start(std::function<void()> work)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const bool known = sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
    const int here = known ? sched_getcpu() : -1;
    // Set once the creator has placed the thread: a thread running before that would otherwise
    // have its freedom taken back after it gave it to itself.
    auto placed = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), allowed, known, placed] {
        placed->wait(false);
        if (known) // free to move again, wherever it was started
            pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
        work();
    });
    if (here >= 0 && CPU_ISSET(here, &allowed)) {
        cpu_set_t away = allowed;
        CPU_CLR(here, &away);
        pthread_setaffinity_np(thread.native_handle(), sizeof away, &away);
    }
    placed->store(true);
    placed->notify_one();
    return thread;
}

void give_way()
{
    constexpr int NICE = 10;
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    // A thread already nicer (a program started with a higher nice value) stays as it is.
    if (errno == 0 && now < NICE)
        setpriority(PRIO_PROCESS, self, NICE);
}

#else

std::thread start(std::function<void()> work)
{
    return std::thread(std::move(work));
}

void give_way() {}

#endif

} // namespace side_thread
