// The replaced global operator new and delete behind AllocationProbe.
#include "support/allocation_probe.h"

#include <cstdlib>
#include <new>

namespace movarin::testing {
namespace {

thread_local AllocationProbe* active = nullptr;

}  // namespace

AllocationProbe::AllocationProbe(std::size_t threshold) : threshold_(threshold), outer_(active) {
  active = this;
}

AllocationProbe::~AllocationProbe() {
  active = outer_;
}

void AllocationProbe::note(void* address, std::size_t size) {
  bytes_ += size;
  if (size < threshold_) return;
  if (count_ < seen_.size()) seen_[count_] = {address, size};
  ++count_;
}

void note_allocation(void* address, std::size_t size) {
  if (active != nullptr) active->note(address, size);
}

}  // namespace movarin::testing

// The array and nothrow forms of the standard library call these.
void* operator new(std::size_t size) {
  void* address = std::malloc(size == 0 ? 1 : size);
  if (address == nullptr) throw std::bad_alloc();
  movarin::testing::note_allocation(address, size);
  return address;
}

void operator delete(void* address) noexcept {
  std::free(address);
}

void operator delete(void* address, std::size_t) noexcept {
  std::free(address);
}
