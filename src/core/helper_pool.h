// Helper threads that join a caller's work for a while: the fork-join of the PNG encoder.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace movarin {

// The threads are started by the first offer that needs them and kept for the next: a
// thread's start and end cost a millisecond or more each on a busy machine, and several
// under Wine, where every one passes through the loader and the server. A caller offers its
// work to a number of helpers and, before it returns, withdraws what no helper took and waits
// for those that did: the work refers to the caller's own state. Callers side by side share
// the threads there are; a helper that the system refuses to start leaves its place to the
// caller, which must be able to do all of the work itself.
class HelperPool {
 public:
  // The process's pool. Never destroyed: its threads wait for work until the process ends.
  static HelperPool& shared();

  struct Offer {
    const std::function<void()>* work = nullptr;
    std::size_t open = 0;    // helpers that may still take it
    std::size_t active = 0;  // helpers running it
  };

  // Offers `work` to `count` helpers at once; each call is followed by `withdraw`.
  void offer(Offer& offer, const std::function<void()>& work, std::size_t count);
  // Returns once no helper can take the offer any more and none runs it.
  void withdraw(Offer& offer);

  // An offer withdrawn on every way out of the scope that made it.
  class Scoped {
   public:
    Scoped(const std::function<void()>& work, std::size_t count) {
      shared().offer(offer_, work, count);
    }
    ~Scoped() { shared().withdraw(offer_); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

   private:
    Offer offer_;
  };

 private:
  HelperPool() = default;
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<Offer*> offers_;
  std::size_t threads_ = 0;
  std::size_t busy_ = 0;
};

}  // namespace movarin
