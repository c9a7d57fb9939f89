#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/system_pages.h"

namespace fernhollow {

SystemPages::SystemPages(std::size_t size) {
    if (size == 0)
        return;
    // Populated at once: one pass of the kernel over the pages rather than a fault for each.
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED)
        return;
    data_ = static_cast<std::uint8_t*>(pages);
    size_ = size;
}

SystemPages::~SystemPages() {
    if (data_ != nullptr)
        munmap(data_, size_);
}

void LimitHeapArenas(int count) {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, count);
#else
    (void)count;
#endif
}

}  // namespace fernhollow
