#include "core/code_pages.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/side_thread.h"

namespace code_pages {

#if defined(__linux__)

namespace {

#ifndef MADV_POPULATE_READ
constexpr int MADV_POPULATE_READ = 22; // Linux 5.14; older headers lack the name
#endif

// Each call holds the memory map's lock while it maps: in short steps a thread of the program
// that maps memory meanwhile (a library, a thread's stack, a large allocation) waits for one
// step at most, not for the whole executable.
constexpr std::uintptr_t STEP = 256 * 1024;

struct Mapped
{
    std::size_t bytes = 0;
    bool failed = false;
};

int map_segments(dl_phdr_info* info, std::size_t, void* data)
{
    auto& mapped = *static_cast<Mapped*>(data);
    // The executable is the first object listed, the one without a name.
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
        return 0;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum && !mapped.failed; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        // Written segments are the process's own copies, made at the first write anyway.
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0)
            continue;
        const std::uintptr_t begin = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
        const std::uintptr_t end = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + page - 1) & ~(page - 1);
        for (std::uintptr_t at = begin; at < end; at += STEP) {
            const std::uintptr_t length = std::min(STEP, end - at);
            if (madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_READ) != 0) {
                mapped.failed = true; // an older kernel: nothing more to gain
                break;
            }
            mapped.bytes += length;
        }
    }
    return 1; // the executable was the one wanted
}

} // namespace

std::size_t map_program_code()
{
    Mapped mapped;
    dl_iterate_phdr(map_segments, &mapped);
    return mapped.bytes;
}

#else

std::size_t map_program_code()
{
    return 0;
}

#endif

void map_program_code_in_background()
{
    side_thread::start([] { map_program_code(); }).detach();
}

} // namespace code_pages
