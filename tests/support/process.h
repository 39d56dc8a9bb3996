// Runs a program to its end with given arguments and environment changes, capturing its
// standard output and error. Used by the tests that drive the built executables.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.h"

namespace movarin::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when the program was killed or did not end in time
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // Variables to set (a value) or remove (nullopt), on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  std::string input;
  // ChildProcess only: standard output and error go to this file (else they are inherited).
  std::optional<std::filesystem::path> output_file;
  // A bound for a hang, not for the program's speed: it is killed then.
  std::chrono::milliseconds timeout = kHang;
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A started program that runs on while the test goes on.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();
  int pid() const { return pid_; }
  // Sends SIGINT, as Ctrl-C in a console would.
  void interrupt();
  // Sends SIGKILL to the program and every process it started in its process group: they end
  // at once, wherever they were, as in a crash or a power cut.
  void kill();
  // True until the program has ended; does not wait.
  bool running();
  // Waits for the end; returns the exit code, or -1 after the timeout (the child is killed).
  int wait(std::chrono::milliseconds timeout = kHang);

 private:
  int pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace movarin::testing
