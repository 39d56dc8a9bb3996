// Waiting in end-to-end tests for something another process does.
#pragma once

#include <chrono>
#include <thread>

namespace movarin::testing {

// Polls `done` until it holds or `timeout` has passed; its last answer is the result.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace movarin::testing
