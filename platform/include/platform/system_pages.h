// Memory taken from the system in whole pages and given back to it when released, rather
// than kept by the allocator for later blocks: for a large block needed once, whose pages
// should not stay with the process afterwards (a pack's index as inflated, 1072 bytes a
// record, about 10 MB at 10,000 entries).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fernhollow {

class SystemPages {
  public:
    // size bytes, zeroed; data() is null when the system gives none (or size is 0).
    explicit SystemPages(std::size_t size);
    ~SystemPages();
    SystemPages(const SystemPages&) = delete;
    SystemPages& operator=(const SystemPages&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Lets the allocator keep at most count arenas, the heaps it gives threads so that they
// allocate side by side (glibc; elsewhere nothing changes). Each arena keeps megabytes of
// the blocks its threads freed, and by default a process may have eight per processor:
// with 50 server workers, each answer's blocks freed, that was about 60 MB after a load.
// Applies to the threads that allocate for the first time afterwards.
void LimitHeapArenas(int count);

}  // namespace fernhollow
