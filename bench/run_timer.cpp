// Times a command line: runs it a few times to warm caches, then N times, and prints the
// median wall time in milliseconds. The program's output goes to /dev/null; a run that
// fails is reported, since a figure of a failing command means nothing.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

// Wall time of one run in milliseconds, or a negative value when it could not run or failed.
double run_once(char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The value at fraction `q` of the sorted values (0.5 the median).
double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

// run_timer RUNS PROGRAM [ARGS...] [--vs REFERENCE [ARGS...]]
// With a reference the two alternate run by run, so that a machine busy with other work
// weighs on both alike; printed: our median, the reference's, and the median of the
// per-pair ratios with their first and third quartiles (the spread).
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: run_timer RUNS PROGRAM [ARGS...] [--vs REFERENCE [ARGS...]]\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::vector<char*> ours(argv + 2, argv + argc);
  std::vector<char*> reference;
  if (auto vs = std::find_if(ours.begin(), ours.end(),
                             [](const char* arg) { return std::string(arg) == "--vs"; });
      vs != ours.end()) {
    reference.assign(vs + 1, ours.end());
    ours.erase(vs, ours.end());
  }
  ours.push_back(nullptr);
  if (!reference.empty()) reference.push_back(nullptr);
  std::vector<double> our_times, reference_times, ratios;
  for (int i = -2; i < runs; ++i) {  // two warm-up rounds
    const double a = run_once(ours.data());
    const double b = reference.empty() ? 1.0 : run_once(reference.data());
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "run_timer: %s failed\n", a < 0 ? ours[0] : reference[0]);
      return 1;
    }
    if (i < 0) continue;
    our_times.push_back(a);
    reference_times.push_back(b);
    ratios.push_back(a / b);
  }
  if (reference.empty()) {
    std::printf("%.1f\n", quantile(our_times, 0.5));
  } else {
    std::printf("%.1f %.1f %.2f %.2f %.2f\n", quantile(our_times, 0.5),
                quantile(reference_times, 0.5), quantile(ratios, 0.5), quantile(ratios, 0.25),
                quantile(ratios, 0.75));
  }
  return 0;
}
