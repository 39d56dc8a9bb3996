// What a program started with launch_process gets of ours on Windows: our standard input,
// output and error, whatever they are (here pipes that are not inheritable themselves), and
// no other handle, not even an inheritable one.
#include <windows.h>

#include "platform/process.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace movarin {
namespace {

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  explicit Pipe(bool inheritable) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, inheritable ? TRUE : FALSE};
    CreatePipe(&read, &write, &attributes, 0);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read != nullptr) CloseHandle(read);
    read = nullptr;
  }
  void close_write() {
    if (write != nullptr) CloseHandle(write);
    write = nullptr;
  }
  // True while some process still holds a writing end.
  bool writer_alive() const {
    DWORD available = 0;
    return PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr) != 0;
  }
  DWORD available() const {
    DWORD count = 0;
    PeekNamedPipe(read, nullptr, 0, nullptr, &count, nullptr);
    return count;
  }
  std::string read_to_end() const {
    std::string text;
    char buffer[256];
    DWORD count = 0;
    while (ReadFile(read, buffer, sizeof buffer, &count, nullptr) && count > 0)
      text.append(buffer, count);
    return text;
  }
};

// This process's standard handles replaced for the scope.
class StdHandlesSwapped {
 public:
  StdHandlesSwapped(HANDLE input, HANDLE output, HANDLE error)
      : input_(GetStdHandle(STD_INPUT_HANDLE)),
        output_(GetStdHandle(STD_OUTPUT_HANDLE)),
        error_(GetStdHandle(STD_ERROR_HANDLE)) {
    SetStdHandle(STD_INPUT_HANDLE, input);
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    SetStdHandle(STD_ERROR_HANDLE, error);
  }
  StdHandlesSwapped(const StdHandlesSwapped&) = delete;
  StdHandlesSwapped& operator=(const StdHandlesSwapped&) = delete;
  ~StdHandlesSwapped() {
    SetStdHandle(STD_INPUT_HANDLE, input_);
    SetStdHandle(STD_OUTPUT_HANDLE, output_);
    SetStdHandle(STD_ERROR_HANDLE, error_);
  }

 private:
  HANDLE input_;
  HANDLE output_;
  HANDLE error_;
};

std::filesystem::path command_interpreter() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return std::filesystem::path(std::wstring(folder, length)) / L"cmd.exe";
}

TEST(LaunchProcess, TheChildSharesOurStandardHandlesAndInheritsNothingElse) {
  Pipe input(false);
  Pipe output(false);
  Pipe unrelated(true);
  ASSERT_TRUE(input.read && output.write && unrelated.write);
  {
    StdHandlesSwapped swapped(input.read, output.write, output.write);
    // Waits for a line on its standard input, then answers on its standard output.
    ASSERT_TRUE(
        platform::launch_process(command_interpreter(), {"/d", "/c", "set /p line=& echo done"}));
  }
  input.close_read();
  output.close_write();
  unrelated.close_write();
  // The child runs on, waiting for its line: only a copy of ours in it could hold the
  // unrelated pipe open now.
  EXPECT_FALSE(unrelated.writer_alive())
      << "the child inherited a handle that is not a standard one";
  EXPECT_TRUE(output.writer_alive()) << "the child does not hold our standard output";
  EXPECT_EQ(output.available(), 0u) << "the child did not wait for our standard input";

  DWORD written = 0;
  ASSERT_TRUE(WriteFile(input.write, "hello\r\n", 7, &written, nullptr));
  input.close_write();
  EXPECT_EQ(output.read_to_end(), "done\r\n");
}

}  // namespace
}  // namespace movarin
