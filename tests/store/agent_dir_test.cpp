// The folder's lock and its write-then-rename: neither may be why a save or a recording fails
// or hangs that would succeed without them, nobody else can hold the lock, and neither
// leaves a temporary file behind.
#include "store/agent_dir.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>

#include "core/text.h"
#include "store/config.h"
#include "store/history.h"
#include "support/machine.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace movarin {
namespace {

namespace fs = std::filesystem;

class AgentDirLockTest : public ::testing::Test {
 protected:
  AgentDirLockTest() { env_.set("PROGRAMDATA", path_text(temp_.path())); }
  fs::path dir() const { return temp_.path() / "Movarin" / "agent"; }

  testing::TempDir temp_;
  testing::ScopedEnv env_;
};

StoredAgentConfig minimal_config() {
  StoredAgentConfig config;
  config.server_url = "http://127.0.0.1:9";
  config.device_token = "mvd_token";
  config.device_name = "Front Desk";
  config.runtime = default_runtime_config();
  return config;
}

bool is_root_account() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

// The save and the recording that the lock guards, both expected to succeed.
void save_and_record() {
  StoredAgentConfig config = minimal_config();
  auto saved = save_agent_config(config);
  EXPECT_TRUE(saved) << (saved ? "" : saved.error().chain_text());
  auto recorded = record_history_session({"a1", 1, "p", "a", "b", "COMPLETED", "Region"});
  EXPECT_TRUE(recorded) << (recorded ? "" : recorded.error().chain_text());
  auto loaded = load_agent_config();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->device_name, "Front Desk");
  EXPECT_EQ(load_history()->size(), 1u);
}

// Whoever can open the lock file can hold its lock: what stands at agent.lock is used only
// when it is a plain file of this account's own with no other name, and is never followed or
// created through. Nothing there keeps a save from happening.
TEST_F(AgentDirLockTest, OnlyALockFileOfThisAccountsOwnIsUsed) {
  struct Case {
    const char* name;
    // Puts the entry at `lock`; false when this system cannot make it.
    std::function<bool(const fs::path& lock, const fs::path& victim)> prepare;
    bool locks;  // whether the lock is still taken
    bool needs_root = false;
  };
  const Case cases[] = {
      // FILE_ATTRIBUTE_READONLY on Windows. A byte-range lock or flock needs no write access.
      {"read-only lock file",
       [](const fs::path& lock, const fs::path&) {
         testing::write_text(lock, "");
         fs::permissions(lock,
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return true;
       },
       true},
      // As an older build left it: used, and made this account's alone.
      {"lock file readable to all",
       [](const fs::path& lock, const fs::path&) {
         testing::write_text(lock, "");
         fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
         return true;
       },
       true},
      // Cannot be opened as a file at all: the stores go on without the lock.
      {"lock path is a folder",
       [](const fs::path& lock, const fs::path&) { return fs::create_directories(lock); }, false},
      {"link to another file",
       [](const fs::path& lock, const fs::path& victim) {
         std::error_code error;
         fs::create_symlink(victim, lock, error);
         return !error;
       },
       false},
      {"link to nowhere",
       [](const fs::path& lock, const fs::path& victim) {
         fs::remove(victim);
         std::error_code error;
         fs::create_symlink(victim, lock, error);
         return !error;
       },
       false},
      {"hard link to another file",
       [](const fs::path& lock, const fs::path& victim) {
         std::error_code error;
         fs::create_hard_link(victim, lock, error);
         return !error;
       },
       false},
#ifndef _WIN32
      {"FIFO",
       [](const fs::path& lock, const fs::path&) { return ::mkfifo(lock.c_str(), 0666) == 0; },
       false},
      // Its owner could open it whatever its mode, and hold the lock.
      {"another account's lock file",
       [](const fs::path& lock, const fs::path&) {
         testing::write_text(lock, "");
         return ::chown(lock.c_str(), 4242, 4242) == 0;
       },
       false, true},
#endif
  };
  const fs::path victim = temp_.path() / "victim.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !is_root_account()) continue;
    std::error_code ignored;
    fs::remove_all(dir(), ignored);
    fs::create_directories(dir());
    testing::write_text(victim, "victim");
    const fs::path lock = dir() / "agent.lock";
    if (!c.prepare(lock, victim)) {
      std::printf("this system cannot plant a %s\n", c.name);
      continue;
    }
    const bool had_victim = fs::exists(victim);

    {
      auto held = lock_agent_dir(dir());
      ASSERT_TRUE(held);
      EXPECT_EQ(held->held(), c.locks);
    }  // released, so that the saves below do not wait for it
#ifndef _WIN32
    if (c.locks) {
      EXPECT_EQ(testing::access_of(lock), "600");
    }
#endif
    save_and_record();
    EXPECT_EQ(fs::exists(victim), had_victim);
    if (had_victim) {
      EXPECT_EQ(testing::read_text(victim), "victim");
    }

    fs::permissions(lock, fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

// A lock that another process of ours keeps (a save of ours never does for long) delays a
// save by kAgentLockWait at most, and the save then goes on without it; once it is let go,
// the lock is taken again.
TEST_F(AgentDirLockTest, ALockKeptElsewhereDelaysASaveOnlyForAWhile) {
  fs::create_directories(dir());
  auto holder = platform::FileLock::acquire(dir() / "agent.lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(holder) << holder.error().chain_text();
  ASSERT_TRUE(holder->held());

  save_and_record();
  auto during = lock_agent_dir(dir());
  ASSERT_TRUE(during);
  EXPECT_FALSE(during->held());

  {
    platform::FileLock released = std::move(*holder);
  }
  EXPECT_TRUE(testing::eventually([&] { return lock_agent_dir(dir())->held(); }));
}

// No other account can hold the lock of a lock file made now, and one that held the lock of
// an older build's file, opened before this build narrowed it, delays a save for a while only.
TEST_F(AgentDirLockTest, AnotherAccountCannotKeepTheLock) {
  if (!is_root_account()) GTEST_SKIP() << "only root can run a process as another account";
#ifndef _WIN32
  fs::create_directories(dir());
  fs::permissions(temp_.path(),
                  fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  const fs::path lock = dir() / "agent.lock";
  // A child of another account that opens the lock file and locks it. It writes one byte: 'h'
  // when it holds the lock, else the errno of its open; then it keeps what it holds.
  const auto other_account = [&] {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(report[0]);
      char outcome = 'h';
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(1);
      const int fd = ::open(lock.c_str(), O_RDONLY);
      if (fd < 0) outcome = static_cast<char>(errno);
      if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) outcome = static_cast<char>(errno);
      (void)!::write(report[1], &outcome, 1);
      for (;;) ::pause();
    }
    ::close(report[1]);
    char outcome = 0;
    EXPECT_EQ(::read(report[0], &outcome, 1), 1);
    ::close(report[0]);
    return std::pair{child, outcome};
  };
  const auto end = [](pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  };

  {
    auto ours = lock_agent_dir(dir());  // makes the lock file
    ASSERT_TRUE(ours->held());
  }
  auto [refused, opened] = other_account();
  EXPECT_EQ(opened, EACCES);
  {
    auto ours = lock_agent_dir(dir());
    EXPECT_TRUE(ours->held());
  }
  end(refused);

  fs::remove(lock);
  testing::write_text(lock, "");
  fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  auto [holder, held] = other_account();
  ASSERT_EQ(held, 'h');
  save_and_record();
  EXPECT_EQ(testing::access_of(lock), "600");
  end(holder);
  EXPECT_TRUE(testing::eventually([&] { return lock_agent_dir(dir())->held(); }));
#endif
}

TEST_F(AgentDirLockTest, AFailedReplaceRemovesItsTemporaryFile) {
  // A folder in the target's place cannot be replaced by a file.
  const fs::path target = dir() / "config.json";
  fs::create_directories(target);
  testing::write_text(target / "kept", "x");
  auto written = write_through_temporary(target, "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().outer_message(), "Unable to replace " + quoted_path(target) + " with " +
                                                 quoted_path(temporary_sibling(target)));
  EXPECT_FALSE(fs::exists(temporary_sibling(target)));
  EXPECT_EQ(testing::read_text(target / "kept"), "x");
}

}  // namespace
}  // namespace movarin
