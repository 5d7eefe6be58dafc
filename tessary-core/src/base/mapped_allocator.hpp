#pragma once
// An allocator whose large blocks are mapped from the system and unmapped when freed, for
// containers of one short-lived, large job (the executor's hash-cache table).
//
// glibc raises its threshold for mapping a block to the size of any mapped block freed, and its
// threshold for handing memory back with it: after a table of 15 MB is freed, every block below
// that size comes from heaps that keep what is freed in them. The tables built next (the workspace's
// files, the server's files) then take room the process never gives back. Blocks that never
// passed through malloc leave both thresholds where they were.
//
//   std::vector<Record, MappedAllocator<Record>> records;
#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>

namespace tessary {

template <class T>
struct MappedAllocator {
  using value_type = T;
  // Smaller blocks go through operator new: a mapping takes whole pages and a system call.
  static constexpr std::size_t kMappedFrom = std::size_t{128} << 10;

  MappedAllocator() = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedFrom) return std::allocator<T>().allocate(n);
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(block);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedFrom) return std::allocator<T>().deallocate(p, n);
    ::munmap(p, bytes);
  }

  template <class U>
  bool operator==(const MappedAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace tessary
