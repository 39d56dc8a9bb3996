// Entries that someone else put into the agent data folder, planted from here with what the
// host file system offers (links, FIFOs, devices, other owners) and met by the agent built for
// either target: a save neither writes through them nor fails for them, and a state file that
// is not a plain file of bounded size ends the command at once with the path.
#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/text.h"
#include "e2e/agent_fixture.h"
#include "platform/system_error.h"
#include "store/config.h"
#include "store/history.h"

namespace movarin::testing {
namespace {

namespace fs = std::filesystem;

struct Stat {
  bool exists = false;
  fs::file_type type = fs::file_type::none;
  unsigned owner = 0;
};

Stat lstat_of(const fs::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {true, fs::symlink_status(path).type(), info.st_uid};
}

class PlantedFiles : public AgentMachine {
 protected:
  PlantedFiles() { fs::create_directories(dir()); }
  fs::path dir() const { return program_data() / "Movarin" / "agent"; }
  fs::path victim(const std::string& name) const { return temp_.path() / (name + "-victim"); }

  // One save of both stores: it succeeds, each victim is as it was, and each store is a plain
  // file of this account's.
  void save_and_check(unsigned victim_owner) const {
    ProcessResult saved = target().run(
        "store_loop", {target().native(program_data()), "save", "1", "w"}, agent_options());
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
    for (const char* file : {"config.json", "history.json"}) {
      SCOPED_TRACE(file);
      EXPECT_EQ(read_text(victim(file)), "victim");
      EXPECT_EQ(lstat_of(victim(file)).owner, victim_owner);
      const Stat stored = lstat_of(dir() / file);
      EXPECT_EQ(stored.type, fs::file_type::regular);
      EXPECT_EQ(stored.owner, ::geteuid());
    }
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir())) {
      out.push_back(path_text(entry.path().filename()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(PlantedFiles, SavesNeitherWriteThroughNorFailForWhatIsAtTheTemporaryPaths) {
  struct Plant {
    const char* what;
    bool needs_root;
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
    bool stays;
  };
  const Plant plants[] = {
      // Windows leaves a link, and Wine a FIFO, where it is and writes beside it.
      {"link to another file", false,
       [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); },
       Target::current().windows()},
      {"hard link to another account's file", true,
       [](const fs::path& at, const fs::path& victim) {
         ASSERT_EQ(::chown(victim.c_str(), 4242, 4242), 0);
         fs::create_hard_link(victim, at);
       },
       false},
      {"another account's file", true,
       [](const fs::path& at, const fs::path&) {
         write_text(at, "planted");
         ASSERT_EQ(::chown(at.c_str(), 4242, 4242), 0);
         ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
       },
       false},
      {"FIFO", false,
       [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
       Target::current().windows()},
      {"folder with a file in it", false,
       [](const fs::path& at, const fs::path& victim) {
         fs::create_directories(at);
         fs::create_hard_link(victim, at / "kept");
       },
       true},
  };
  const bool root = ::geteuid() == 0;
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    if (p.needs_root && !root) continue;  // only root can give a file away
    fs::remove_all(dir());
    fs::create_directories(dir());
    std::vector<std::string> expected_entries = {"agent.lock", "config.json", "history.json"};
    for (const char* file : {"config.json", "history.json"}) {
      const fs::path victim_file = victim(file);
      fs::remove(victim_file);
      write_text(victim_file, "victim");
      p.plant(dir() / (std::string(file) + ".tmp"), victim_file);
      if (p.stays) expected_entries.push_back(std::string(file) + ".tmp");
    }
    const Stat victim_before = lstat_of(victim("config.json"));

    save_and_check(victim_before.owner);
    EXPECT_NE(read_text(dir() / "config.json").find("\"deviceName\": \"writer w \""),
              std::string::npos);
    EXPECT_NE(read_text(dir() / "history.json").find("\"analysisId\": \"ww-0\""),
              std::string::npos);
    std::sort(expected_entries.begin(), expected_entries.end());
    EXPECT_EQ(entries(), expected_entries);
    if (fs::is_directory(dir() / "config.json.tmp")) {
      EXPECT_EQ(read_text(dir() / "config.json.tmp" / "kept"), "victim");
    }
  }
}

// What someone else put at the lock's path is never used, followed or created through, and
// never keeps a save from happening: the save goes on without the lock.
TEST_F(PlantedFiles, AnEntryAtTheLockPathIsNeitherFollowedNorInTheWay) {
  struct Plant {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
  };
  const Plant plants[] = {
      {"link to another file",
       [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
      {"link to nowhere",
       [](const fs::path& at, const fs::path& victim) {
         fs::create_symlink(victim.parent_path() / "gone", at);
       }},
      {"hard link to another file",
       [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }},
      {"FIFO",
       [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
  };
  const fs::path lock = dir() / "agent.lock";
  const fs::path victim = temp_.path() / "lock-victim";
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    fs::remove_all(dir());
    fs::remove(temp_.path() / "gone");
    fs::create_directories(dir());
    write_text(victim, "victim");
    const auto victim_mode = fs::status(victim).permissions();
    p.plant(lock, victim);
    const fs::file_type planted = fs::symlink_status(lock).type();

    ProcessResult saved = target().run(
        "store_loop", {target().native(program_data()), "save", "1", "w"}, agent_options());
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_NE(read_text(dir() / "config.json").find("\"deviceName\": \"writer w \""),
              std::string::npos);
    EXPECT_EQ(fs::symlink_status(lock).type(), planted);
    EXPECT_EQ(read_text(victim), "victim");
    EXPECT_EQ(fs::status(victim).permissions(), victim_mode);
    EXPECT_FALSE(fs::exists(temp_.path() / "gone"));
  }
}

// A link in the place of the stores themselves is read through, as an operator may have set
// it up, but the save replaces the link and leaves the file it named alone.
TEST_F(PlantedFiles, ASaveReplacesALinkAtTheStoresThemselves) {
  for (const char* file : {"config.json", "history.json"}) {
    write_text(victim(file), "victim");
    fs::create_symlink(victim(file), dir() / file);
  }
  save_and_check(::geteuid());
}

TEST_F(PlantedFiles, StateFilesThatAreNotPlainFilesOfBoundedSizeEndTheCommandAtOnce) {
  struct Plant {
    const char* what;
    std::function<void(const fs::path& at, std::uint64_t limit)> plant;
    std::string cause;  // "" for a file over the limit
  };
  const Plant plants[] = {
      {"link to an endless device",
       [](const fs::path& at, std::uint64_t) { fs::create_symlink("/dev/zero", at); },
       "The path is not a plain file."},
      {"FIFO without a writer",
       [](const fs::path& at, std::uint64_t) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
       "The path is not a plain file."},
      {"file one byte over the limit",
       [](const fs::path& at, std::uint64_t limit) {
         write_text(at, "{");
         fs::resize_file(at, limit + 1);
       },
       ""},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    fs::remove_all(dir());
    fs::create_directories(dir());
    const fs::path config = dir() / "config.json";
    const fs::path history = dir() / "history.json";
    p.plant(config, kConfigFileLimit);
    p.plant(history, kHistoryFileLimit);
    // Of a history over the bound the sessions within it would be read; this one has none.
    const auto cause = [&](std::uint64_t limit) {
      if (!p.cause.empty()) return p.cause;
      return limit == kHistoryFileLimit
                 ? fmt::format("The file is larger than {} bytes, and no session ends within them.",
                               limit)
                 : fmt::format("The file is larger than {} bytes.", limit);
    };

    ProcessResult who = agent({"who-am-i"});
    EXPECT_EQ(who.exit_code, 1);
    EXPECT_EQ(who.err,
              "Error: Agent is not registered. Run `register` first.\n\nCaused by:\n    0: Unable "
              "to read " +
                  target().quoted_native(config) + "\n    1: " + cause(kConfigFileLimit) + "\n");

    ProcessResult loaded =
        target().run("store_loop", {target().native(program_data()), "load", "1"}, agent_options());
    std::erase(loaded.out, '\r');  // the Windows build writes text lines with CR LF
    std::erase(loaded.err, '\r');
    EXPECT_EQ(loaded.exit_code, 1);
    EXPECT_EQ(loaded.out, "loads: 1, failed: 2\n");
    EXPECT_EQ(loaded.err, "Unable to read " + target().quoted_native(config) + ": " +
                              cause(kConfigFileLimit) + "\nUnable to read " +
                              target().quoted_native(history) + ": " + cause(kHistoryFileLimit) +
                              "\n");
  }
}

}  // namespace
}  // namespace movarin::testing
