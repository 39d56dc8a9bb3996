// A stand-in installer for the update tests: appends its arguments, one a line, to the file
// that MOVARIN_TEST_INSTALLER_LOG names, runs on for a second so that a test can see its
// starter return first, and then creates that file's name followed by ".done".
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const char* log = std::getenv("MOVARIN_TEST_INSTALLER_LOG");
  if (log == nullptr) return 2;
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::ofstream(std::string(log) + ".done") << "done\n";
  return 0;
}
