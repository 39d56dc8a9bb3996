// What someone else put at the stores' paths: an entry at a temporary path never receives the
// data nor keeps the save from happening, and a state file that is not a plain file of bounded
// size is an error at once, never a hang or a read without end.
#include <cerrno>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "store/agent_dir.h"
#include "store/config.h"
#include "store/history.h"
#include "support/machine.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <unistd.h>

#include <sys/stat.h>
#endif

namespace movarin {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

constexpr unsigned kOtherAccount = 4242;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

bool running_as_root() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

class PlantedEntryTest : public ::testing::Test {
 protected:
  PlantedEntryTest() {
    env_.set("PROGRAMDATA", path_text(temp_.path() / "programdata"));
    user_ = testing::per_user_data_folder(env_, temp_.path() / "user");
    fs::create_directories(dir());
  }
  fs::path dir() const { return temp_.path() / "programdata" / "Movarin" / "agent"; }
  fs::path victim() const { return temp_.path() / "victim.txt"; }

  // Names in the folder besides the stores, their lock and `planted`.
  std::vector<std::string> strays(const fs::path& planted) const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir())) {
      const fs::path name = entry.path().filename();
      if (name != "config.json" && name != "history.json" && name != "agent.lock" &&
          name != planted.filename()) {
        out.push_back(path_text(name));
      }
    }
    return out;
  }

  testing::TempDir temp_;
  testing::ScopedEnv env_;
  std::optional<fs::path> user_;
};

// One store's save: run it, then tell whether it is what was saved.
struct Store {
  const char* name;
  const char* file;
  std::function<std::string()> save;  // "" on success, else the error chain
  std::function<bool()> saved;
};

const Store kStores[] = {
    {"config", "config.json",
     [] {
       StoredAgentConfig config;
       config.server_url = "http://127.0.0.1:9";
       config.device_token = "mvd_planted";
       config.device_name = "Front Desk";
       config.runtime = default_runtime_config();
       auto saved = save_agent_config(config);
       return saved ? std::string() : saved.error().chain_text();
     },
     [] {
       auto loaded = load_agent_config();
       return loaded && loaded->device_name == "Front Desk";
     }},
    {"history", "history.json",
     [] {
       auto recorded = record_history_session({"a1", 1, "p", "a", "b", "COMPLETED", "Region"});
       return recorded ? std::string() : recorded.error().chain_text();
     },
     [] {
       auto loaded = load_history();
       return loaded && loaded->size() == 1 && loaded->front().analysis_id == "a1";
     }},
};

void chown_to_other(const fs::path& path) {
#ifndef _WIN32
  ASSERT_EQ(::lchown(path.c_str(), kOtherAccount, kOtherAccount), 0);
#else
  (void)path;
#endif
}

unsigned owner_of(const fs::path& path) {
#ifndef _WIN32
  struct stat info{};
  if (::lstat(path.c_str(), &info) == 0) return info.st_uid;
#else
  (void)path;
#endif
  return 0;
}

TEST_F(PlantedEntryTest, AnEntryAtTheTemporaryPathNeitherReceivesTheDataNorBlocksTheSave) {
  struct Plant {
    const char* what;
    bool needs_root;
    // Puts the entry at `at`; the victim file, when there is one, holds "victim" beforehand.
    // Returns false when this system cannot make it. What it returns keeps it in force.
    std::function<std::shared_ptr<void>(const fs::path& at, const fs::path& victim)> plant;
    bool stays;  // the entry is still there after the save
  };
  const auto done = [] { return std::make_shared<int>(0); };
  const Plant plants[] = {
      // Windows leaves a link where it is and writes beside it.
      {"link to another file", false,
       [&](const fs::path& at, const fs::path& victim) -> std::shared_ptr<void> {
         std::error_code error;
         fs::create_symlink(victim, at, error);
         return error ? nullptr : done();
       },
       kWindows},
      {"link to nowhere", false,
       [&](const fs::path& at, const fs::path& victim) -> std::shared_ptr<void> {
         fs::remove(victim);
         std::error_code error;
         fs::create_symlink(victim, at, error);
         return error ? nullptr : done();
       },
       kWindows},
      // The file that the planted name shares stays as it was, whoever owns it.
      {"hard link to another file", false,
       [&](const fs::path& at, const fs::path& victim) -> std::shared_ptr<void> {
         std::error_code error;
         fs::create_hard_link(victim, at, error);
         return error ? nullptr : done();
       },
       false},
      {"hard link to another file, read-only", false,
       [&](const fs::path& at, const fs::path& victim) -> std::shared_ptr<void> {
         std::error_code error;
         fs::create_hard_link(victim, at, error);
         if (error) return nullptr;
         fs::permissions(victim,
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return done();
       },
       kWindows},  // Windows removes no read-only file; POSIX needs no write access to unlink
      {"hard link to another account's file", true,
       [&](const fs::path& at, const fs::path& victim) -> std::shared_ptr<void> {
         chown_to_other(victim);
         fs::create_hard_link(victim, at);
         return done();
       },
       false},
      {"another account's file", true,
       [&](const fs::path& at, const fs::path&) -> std::shared_ptr<void> {
         write_text(at, "planted");
         fs::permissions(at, fs::perms::all);
         chown_to_other(at);
         return done();
       },
       false},
      // POSIX: a link to itself, which cannot even be looked up; Windows: a file another
      // program holds open without sharing, which cannot be removed.
      {"entry that cannot be opened", false,
       [&](const fs::path& at, const fs::path&) { return testing::make_unreadable_file(at); },
       kWindows},
      {"empty folder", false,
       [&](const fs::path& at, const fs::path&) -> std::shared_ptr<void> {
         fs::create_directories(at);
         return done();
       },
       true},
      {"folder with a file in it", false,
       [&](const fs::path& at, const fs::path& victim) -> std::shared_ptr<void> {
         fs::create_directories(at);
         fs::create_hard_link(victim, at / "kept");
         return done();
       },
       true},
  };
  for (const Store& store : kStores) {
    if (std::string_view(store.name) == "config" && !user_) continue;  // a real legacy file
    for (const Plant& p : plants) {
      SCOPED_TRACE(fmt::format("{} at {}.tmp", p.what, store.file));
      if (p.needs_root && !running_as_root()) continue;  // only root can give a file away
      // Windows removes no read-only file: the victim (and its links) must be writable again.
      std::error_code ignored;
      fs::permissions(victim(), fs::perms::owner_all, fs::perm_options::add, ignored);
      fs::remove_all(dir());
      fs::create_directories(dir());
      write_text(victim(), "victim");
      const fs::path target = dir() / store.file;
      const fs::path temporary = temporary_sibling(target);
      std::shared_ptr<void> hold = p.plant(temporary, victim());
      if (!hold) {
        std::printf("%s: this system cannot plant a %s\n", store.name, p.what);
        continue;
      }
      const bool had_victim = fs::exists(victim());
      const unsigned victim_owner = owner_of(victim());

      EXPECT_EQ(store.save(), "");
      EXPECT_TRUE(store.saved());
      EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
      if (running_as_root()) {
        EXPECT_EQ(owner_of(target), 0u);
      }
      if (had_victim) {
        EXPECT_EQ(read_text(victim()), "victim");
        EXPECT_EQ(owner_of(victim()), victim_owner);
      } else {
        EXPECT_FALSE(fs::exists(victim()));
      }
      EXPECT_EQ(fs::exists(fs::symlink_status(temporary)), p.stays);
      if (fs::is_directory(fs::symlink_status(temporary))) {
        EXPECT_EQ(fs::exists(temporary / "kept"), std::string_view(p.what) != "empty folder");
      }
      EXPECT_EQ(strays(temporary), std::vector<std::string>{});
      hold.reset();
    }
  }
}

// Failures that remain name the path they concern: the name the file was made under, and the
// target that could not be replaced.
TEST_F(PlantedEntryTest, WhatCanStillFailNamesItsPaths) {
  const fs::path target = dir() / "config.json";
  const fs::path temporary = temporary_sibling(target);
  // A folder in the target's place cannot be replaced by a file.
  fs::create_directories(target / "inside");
  auto replaced = write_through_temporary(target, "{}");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().outer_message(),
            "Unable to replace " + quoted_path(target) + " with " + quoted_path(temporary));
  EXPECT_FALSE(fs::exists(temporary));
  // With a folder at the temporary path too, the file was made under a name of its own.
  fs::create_directories(temporary);
  replaced = write_through_temporary(target, "{}");
  ASSERT_FALSE(replaced);
  const std::string prefix = "Unable to replace " + quoted_path(target) + " with " +
                             quoted_path(temporary).substr(0, quoted_path(temporary).size() - 1) +
                             ".";
  EXPECT_EQ(replaced.error().outer_message().substr(0, prefix.size()), prefix);
  EXPECT_EQ(strays(temporary), std::vector<std::string>{});
  fs::remove_all(target);

  if (running_as_root()) return;  // nothing keeps root from creating a file
#ifndef _WIN32
  // A folder that takes no new files.
  fs::remove(temporary);
  fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec);
  auto written = write_through_temporary(target, "{}");
  fs::permissions(dir(), fs::perms::owner_all);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().chain(),
            (std::vector<std::string>{"Unable to write " + quoted_path(temporary),
                                      platform::system_error(EACCES).chain_text()}));
#endif
}

// A state file that is not a plain file, or is larger than the store reads: the load fails at
// once with the path, and a recording does not replace what it could not read. Of a history
// over the bound the sessions within it are read; one without a whole session there is no
// history a recording could keep, and is replaced like one that does not decode.
TEST_F(PlantedEntryTest, StateFilesThatAreNotPlainFilesOfBoundedSizeFailAtOnce) {
  struct Plant {
    const char* what;
    std::function<bool(const fs::path& at, std::uint64_t limit)> plant;
    std::string cause;
  };
  const std::vector<Plant> plants = {
#ifndef _WIN32
      {"link to an endless device",
       [](const fs::path& at, std::uint64_t) {
         fs::create_symlink("/dev/zero", at);
         return true;
       },
       "The path is not a plain file."},
      {"FIFO without a writer",
       [](const fs::path& at, std::uint64_t) { return ::mkfifo(at.c_str(), 0600) == 0; },
       "The path is not a plain file."},
#endif
      {"folder",
       [](const fs::path& at, std::uint64_t) {
         fs::create_directories(at / "inside");
         return true;
       },
       testing::folder_read_error()},
      {"file one byte over the limit",
       [](const fs::path& at, std::uint64_t limit) {
         write_text(at, "{");
         fs::resize_file(at, limit + 1);  // sparse where the system can
         return true;
       },
       ""},
  };
  struct File {
    const char* name;
    std::uint64_t limit;
    std::function<std::vector<std::string>()> load;
  };
  const File files[] = {
      {"config.json", kConfigFileLimit,
       [] {
         auto loaded = load_agent_config();
         return loaded ? std::vector<std::string>{} : loaded.error().chain();
       }},
      {"history.json", kHistoryFileLimit,
       [] {
         auto loaded = load_history();
         return loaded ? std::vector<std::string>{} : loaded.error().chain();
       }},
  };
  for (const File& file : files) {
    if (std::string_view(file.name) == "config.json" && !user_) continue;  // a real legacy file
    for (const Plant& p : plants) {
      SCOPED_TRACE(fmt::format("{} at {}", p.what, file.name));
      std::error_code ignored;
      fs::remove_all(dir(), ignored);
      fs::create_directories(dir());
      const fs::path path = dir() / file.name;
      ASSERT_TRUE(p.plant(path, file.limit));
      const bool history = std::string_view(file.name) == "history.json";
      const std::string cause =
          !p.cause.empty() ? p.cause
          : history
              ? fmt::format("The file is larger than {} bytes, and no session ends within them.",
                            file.limit)
              : fmt::format("The file is larger than {} bytes.", file.limit);
      const std::vector<std::string> expected = {"Unable to read " + quoted_path(path), cause};
      EXPECT_EQ(file.load(), expected);
      if (history) {
        auto recorded = record_history_session({"x", 1, "p", "a", "b", "COMPLETED", "Region"});
        if (p.cause.empty()) {
          ASSERT_TRUE(recorded) << recorded.error().chain_text();
          EXPECT_EQ(recorded->size(), 1u);
          EXPECT_LT(fs::file_size(path), 1024u);
          continue;
        }
        ASSERT_FALSE(recorded);
        EXPECT_EQ(recorded.error().chain(), expected);
      }
      EXPECT_EQ(fs::symlink_status(path).type() == fs::file_type::regular,
                p.cause.empty());  // left as it was
    }
  }
}

TEST(PlainFileReadTest, ReadsUpToTheLimitAndNoFurther) {
  testing::TempDir temp;
  const fs::path path = temp.path() / "state.json";
  write_text(path, "0123456789");
  EXPECT_EQ(platform::read_plain_file(path, 10).value_or("failed"), "0123456789");
  auto over = platform::read_plain_file(path, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().chain_text(), "The file is larger than 9 bytes.");
  auto missing = platform::read_plain_file_if_present(temp.path() / "missing", 10);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
}

// The head of a file is all of it up to the limit, and says whether the file goes on.
TEST(PlainFileReadTest, AHeadIsCutAtTheLimit) {
  testing::TempDir temp;
  const fs::path path = temp.path() / "state.json";
  write_text(path, "0123456789");
  const std::tuple<std::uint64_t, std::string, bool> cases[] = {
      {11, "0123456789", true},
      {10, "0123456789", true},
      {9, "012345678", false},
      {1, "0", false},
  };
  for (const auto& [limit, bytes, whole] : cases) {
    auto head = platform::read_plain_file_head_if_present(path, limit);
    ASSERT_TRUE(head && *head) << limit;
    EXPECT_EQ((*head)->bytes, bytes);
    EXPECT_EQ((*head)->whole, whole) << limit;
  }
  auto missing = platform::read_plain_file_head_if_present(temp.path() / "missing", 10);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto folder = platform::read_plain_file_head_if_present(temp.path(), 10);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().chain_text(), testing::folder_read_error());
}

HistorySession answered(std::string id, std::size_t answer_bytes) {
  return {id, 1, "prompt", "preview", std::string(answer_bytes, 'w'), "COMPLETED", "Region"};
}

std::vector<std::string> session_ids(const std::vector<HistorySession>& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s.analysis_id);
  return out;
}

// The list written is the newest sessions that fit, and the text written is exactly that of
// those sessions: loading reads back every file a recording writes.
TEST(HistoryFitTest, TheOldestSessionsAreDroppedUntilTheFileFits) {
  const std::vector<HistorySession> twelve = [] {
    std::vector<HistorySession> out;
    for (int i = 0; i < 12; ++i) out.push_back(answered("s" + std::to_string(i), 1000));
    return out;
  }();
  std::vector<HistorySession> all = twelve;
  const std::string whole = serialize_history(all, UINT64_MAX).value();
  for (std::size_t keep = 12; keep >= 1; --keep) {
    std::vector<HistorySession> kept(twelve.begin(), twelve.begin() + static_cast<long>(keep));
    const std::string exact = serialize_history(kept, UINT64_MAX).value();
    for (const std::uint64_t limit : {exact.size(), exact.size() + 1}) {
      SCOPED_TRACE(fmt::format("{} sessions, limit {}", keep, limit));
      std::vector<HistorySession> sessions = twelve;
      auto text = serialize_history(sessions, limit);
      ASSERT_TRUE(text);
      EXPECT_EQ(*text, exact);
      EXPECT_EQ(session_ids(sessions), session_ids(kept));
    }
    if (keep == 12) {
      EXPECT_EQ(exact, whole);
    }
  }
  std::vector<HistorySession> one = {answered("big", 1000)};
  const std::uint64_t size = serialize_history(one, UINT64_MAX)->size();
  auto refused = serialize_history(one, size - 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain_text(),
            fmt::format("The session would make the history {} bytes, above the limit of {} bytes.",
                        size, size - 1));
}

TEST_F(PlantedEntryTest, AConfigTooLargeToLoadIsNotSaved) {
  if (!user_) GTEST_SKIP() << "the per-user data folder already holds an agent configuration";
  StoredAgentConfig config;
  config.device_name = "Front Desk";
  config.runtime = default_runtime_config();
  ASSERT_TRUE(save_agent_config(config));
  StoredAgentConfig huge = config;
  huge.device_name = std::string(kConfigFileLimit, 'n');
  auto saved = save_agent_config(huge);
  ASSERT_FALSE(saved);
  ASSERT_EQ(saved.error().chain().size(), 2u);
  EXPECT_EQ(saved.error().outer_message(), "Unable to serialize agent config.");
  EXPECT_TRUE(saved.error().chain()[1].starts_with("The agent config would be "));
  EXPECT_TRUE(saved.error().chain()[1].ends_with(
      fmt::format(" bytes, above the limit of {} bytes.", kConfigFileLimit)));
  EXPECT_EQ(load_agent_config()->device_name, "Front Desk");
}

}  // namespace
}  // namespace movarin
