// Histories that the windows meet: a history.json larger than the store reads, as an earlier
// build that kept answers without a bound could leave it (twelve sessions, newest first, of
// which the oldest holds an answer so long that it crosses the bound), and entries at its name
// that cannot be read at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/machine.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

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

// An entry at history.json's name that the store leaves as it is: how to plant it, the type
// it keeps, and what the windows say instead of a list of sessions. The folder holds a file,
// which must stay too.
struct UnreadableHistory {
  const char* name;
  std::function<void()> plant;
  std::filesystem::file_type type;
  std::string text;
};

inline std::vector<UnreadableHistory> unreadable_histories(const std::filesystem::path& file) {
  const auto text = [&](std::string reason) {
    std::string out = "Movarin could not read the local history: Unable to read " +
                      quoted_path(file) + ": " + reason;
    if (!out.ends_with('.')) out += '.';
    return out;
  };
  std::vector<UnreadableHistory> cases;
#ifndef _WIN32
  cases.push_back({"FIFO", [file] { ::mkfifo(file.c_str(), 0600); },
                   std::filesystem::file_type::fifo, text("The path is not a plain file.")});
#endif
  cases.push_back({"folder",
                   [file] {
                     std::filesystem::create_directory(file);
                     std::ofstream(file / "kept.json", std::ios::binary) << "{}";
                   },
                   std::filesystem::file_type::directory, text(folder_read_error())});
  return cases;
}

}  // namespace movarin::testing
