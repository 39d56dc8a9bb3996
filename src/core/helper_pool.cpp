// The helper threads' pool.
#include "core/helper_pool.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace movarin {
namespace {

// Offers beyond this share the threads there are.
constexpr std::size_t kMostThreads = 64;

}  // namespace

HelperPool& HelperPool::shared() {
  static HelperPool* const pool = new HelperPool;
  return *pool;
}

void HelperPool::offer(Offer& offer, const std::function<void()>& work, std::size_t count) {
  std::lock_guard lock(mutex_);
  offer.work = &work;
  offer.open = count;
  offers_.push_back(&offer);
  // Enough idle threads for every place still open, this offer's and those of callers
  // running beside it.
  std::size_t open = 0;
  for (const Offer* waiting : offers_) open += waiting->open;
  while (threads_ - busy_ < open && threads_ < kMostThreads) {
    try {
      std::thread(&HelperPool::serve, this).detach();
    } catch (const std::system_error&) {
      break;  // fewer threads: the caller takes what is left
    }
    ++threads_;
  }
  wake_.notify_all();
}

void HelperPool::withdraw(Offer& offer) {
  std::unique_lock lock(mutex_);
  offer.open = 0;
  done_.wait(lock, [&] { return offer.active == 0; });
  std::erase(offers_, &offer);
}

void HelperPool::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    Offer* taken = nullptr;
    wake_.wait(lock, [&] {
      for (Offer* offer : offers_) {
        if (offer->open > 0) {
          taken = offer;
          return true;
        }
      }
      return false;
    });
    --taken->open;
    ++taken->active;
    ++busy_;
    lock.unlock();
    (*taken->work)();
    lock.lock();
    --busy_;
    if (--taken->active == 0) done_.notify_all();
  }
}

}  // namespace movarin
