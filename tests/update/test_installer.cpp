// A stand-in installer for the update tests: appends its arguments, one a line, to the file
// that MOVARIN_TEST_INSTALLER_LOG names, runs on until the test creates that file's name
// followed by ".go" (so that a test sees its starter return first, however slow the machine),
// and then creates the name followed by ".done". An installer whose test has gone (its
// folder removed) ends too.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/wait.h"

int main(int argc, char** argv) {
  const char* log = std::getenv("MOVARIN_TEST_INSTALLER_LOG");
  if (log == nullptr) return 2;
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  const std::filesystem::path go = std::string(log) + ".go";
  const std::filesystem::path folder = std::filesystem::path(log).parent_path();
  movarin::testing::eventually([&] {
    std::error_code error;
    return std::filesystem::exists(go, error) || !std::filesystem::exists(folder, error);
  });
  std::ofstream(std::string(log) + ".done") << "done\n";
  return 0;
}
