// Waiting in end-to-end tests for something another process does.
#pragma once

#include <chrono>
#include <thread>

namespace movarin::testing {

// How long a test waits for an event before it calls it a hang. Not a guess at how long the
// event takes: a machine loaded many times over its cores takes minutes for what a quiet
// one does in a second, and a wait only ends early when its event comes. The bound is there
// so that a hang fails with the test's own message rather than with CTest's time-out, which
// is set well above it (CMakePresets.json, tests/CMakeLists.txt).
inline constexpr std::chrono::milliseconds kHang = std::chrono::minutes(10);

// Polls `done` until it holds or `timeout` has passed; its last answer is the result.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout = kHang) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Polls `done` for as long as `process` runs (and up to kHang): a program that has ended or
// failed brings nothing more, and the test's assertion can show its log at once.
template <class Process, class Predicate>
bool while_running(Process& process, Predicate done) {
  bool held = false;
  bool ended = false;
  eventually([&] {
    held = done();
    ended = !held && !process.running();
    return held || ended;
  });
  // What the program did just before it ended counts too.
  return held || (ended && done());
}

}  // namespace movarin::testing
