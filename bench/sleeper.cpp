// The idle reference under Wine: a trivial program that only sleeps.
#include <chrono>
#include <thread>

int main() {
  std::this_thread::sleep_for(std::chrono::hours(1));
  return 0;
}
