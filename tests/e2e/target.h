// The build under test: the native Linux executables, or the Windows ones run through Wine
// (MOVARIN_E2E_TARGET=windows with MOVARIN_E2E_BIN_DIR naming their folder).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace movarin::testing {

class Target {
 public:
  static const Target& current();

  bool windows() const { return windows_; }

  // Runs one of the built programs ("movarin-agent", "store_loop").
  ProcessResult run(const std::string& program, const std::vector<std::string>& args,
                    ProcessOptions options = {}) const;
  // The command line that runs the program with the environment changes of `options`.
  std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args,
                                   const ProcessOptions& options) const;
  // The command line that makes the program itself the child (no launcher under Wine), so
  // that a signal sent to the child reaches the program; the environment stays this one's.
  std::vector<std::string> direct_command(const std::string& program,
                                          const std::vector<std::string>& args) const;

  // The file of one of the built programs ("test_installer": test_installer.exe under Wine).
  std::filesystem::path program_file(const std::string& program) const {
    return bin_dir_ / (windows_ ? program + ".exe" : program);
  }

  // A path as the program sees it (Z:\tmp\x under Wine), and in the quoted form of messages.
  std::string native(const std::filesystem::path& path) const;
  std::string quoted_native(const std::filesystem::path& path) const;

  // The folder that replaces PROGRAMDATA when it is not set.
  std::filesystem::path default_program_data_root() const {
    return windows_ ? "C:\\ProgramData" : "/var/lib";
  }

  // Under Wine, the Unix folder that a service started by Wine's service manager sees as its
  // program data root: Wine gives services PROGRAMDATA=C:\users\Public.
  std::filesystem::path wine_service_program_data() const;

  // The system's text for a file whose folder is missing, as it ends a cause chain.
  std::string missing_folder_error() const;

 private:
  bool windows_ = false;
  std::filesystem::path bin_dir_;
};

}  // namespace movarin::testing
