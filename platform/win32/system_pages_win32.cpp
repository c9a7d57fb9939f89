#include <windows.h>

#include "platform/system_pages.h"

namespace fernhollow {

SystemPages::SystemPages(std::size_t size) {
    if (size == 0)
        return;
    void* pages = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr)
        return;
    data_ = static_cast<std::uint8_t*>(pages);
    size_ = size;
}

SystemPages::~SystemPages() {
    if (data_ != nullptr)
        VirtualFree(data_, 0, MEM_RELEASE);
}

// The process heap has no per-thread arenas to bound.
void LimitHeapArenas(int) {}

}  // namespace fernhollow
