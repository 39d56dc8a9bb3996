// Records the large allocations that the calling thread makes while a probe is active. Only
// the test program that links allocation_probe.cpp has it: that file replaces the global
// operator new, which is why those tests live in a program of their own. On Linux libcurl's
// allocations are watched too (posix/curl_allocations.cpp); WinHTTP's are out of reach.
#pragma once

#include <array>
#include <cstddef>

namespace movarin::testing {

struct Allocation {
  const void* address = nullptr;
  std::size_t size = 0;
};

class AllocationProbe {
 public:
  // Allocations of at least `threshold` bytes on this thread are recorded until the probe
  // ends; other threads (a test server's, the system's) are not watched.
  explicit AllocationProbe(std::size_t threshold);
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;
  ~AllocationProbe();

  std::size_t count() const { return count_; }
  const Allocation& operator[](std::size_t i) const { return seen_[i]; }
  // The bytes of every allocation on this thread while the probe is active, of any size.
  std::size_t bytes() const { return bytes_; }

  // Not const: GCC would take the fresh, unwritten block as read through a const pointer.
  void note(void* address, std::size_t size);

 private:
  std::size_t threshold_;
  // Fixed room: recording must not allocate.
  std::array<Allocation, 16> seen_{};
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  AllocationProbe* outer_;
};

// The bytes that `work` allocates on this thread, in blocks of any size.
template <class Work>
std::size_t bytes_allocated(Work work) {
  AllocationProbe probe(static_cast<std::size_t>(-1));
  work();
  return probe.bytes();
}

// Called by every allocator the program watches.
void note_allocation(void* address, std::size_t size);

}  // namespace movarin::testing
