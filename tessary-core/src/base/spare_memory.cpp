#include "base/spare_memory.hpp"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace tessary {
namespace {

// Growth below this is not worth a trim, which walks every free block of every arena.
constexpr std::size_t kTrimAbove = std::size_t{64} << 20;

// The resident size after the last trim: what the process holds in use, roughly.
std::atomic<std::size_t> g_settled{0};

// The process's resident bytes, 0 when they cannot be read.
std::size_t resident_bytes() noexcept {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  char* end = nullptr;
  (void)std::strtoull(text, &end, 10);  // the total size; the resident pages follow
  const unsigned long long pages = std::strtoull(end, nullptr, 10);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

void release_spare_memory() noexcept {
  const std::size_t resident = resident_bytes();
  if (resident == 0 || resident < g_settled.load() + kTrimAbove) return;
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
  g_settled.store(resident_bytes());
}

}  // namespace tessary
