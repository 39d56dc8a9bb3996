// A history.json larger than the store reads, as an earlier build that kept answers without a
// bound could leave it: twelve sessions, newest first, of which the oldest holds an answer so
// long that it crosses the bound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>

namespace movarin::testing {

// Writes sessions h0 (newest) to h11 to `path`, `size` bytes in all: h0 to h10 with answers of
// 1 KiB, h11 with the rest, which ends some 60 bytes before the end of the file.
inline void write_long_history(const std::filesystem::path& path, std::uint64_t size) {
  const auto session_start = [](int index) {
    return fmt::format(R"({{"analysisId":"h{0}","createdAtEpochMs":{0},"prompt":"question {0}",)"
                       R"("answerPreview":"answer {0}","answerBody":")",
                       index);
  };
  const std::string session_end = R"(","status":"Completed","captureMode":"Full screen"})";
  const std::string chunk(1 << 20, 'w');
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string head = "{\"sessions\":[";
  for (int i = 0; i < 11; ++i) head += session_start(i) + chunk.substr(0, 1024) + session_end + ",";
  head += session_start(11);
  const std::string tail = session_end + "]}";
  out << head;
  std::size_t body = static_cast<std::size_t>(size) - head.size() - tail.size();
  for (; body > chunk.size(); body -= chunk.size()) {
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  out.write(chunk.data(), static_cast<std::streamsize>(body));
  out << tail;
}

}  // namespace movarin::testing
