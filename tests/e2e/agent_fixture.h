// A machine of its own for end-to-end runs of the agent against the development server:
// an empty PROGRAMDATA and per-user folder in a temporary folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "devserver.h"
#include "e2e/target.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace movarin::testing {

class AgentMachine : public ::testing::Test {
 protected:
  static const Target& target() { return Target::current(); }

  // The environment of an agent run on this machine.
  ProcessOptions agent_options() const {
    ProcessOptions options;
    options.env["PROGRAMDATA"] = target().native(program_data());
    if (!target().windows()) options.env["XDG_DATA_HOME"] = path_text(temp_.path() / "user");
    options.env["NO_COLOR"] = "1";
    return options;
  }

  ProcessResult agent(const std::vector<std::string>& args) const {
    return target().run("movarin-agent", args, agent_options());
  }

  std::filesystem::path program_data() const {
    return program_data_override_.value_or(temp_.path() / "programdata");
  }
  std::filesystem::path config_file() const {
    return program_data() / "Movarin" / "agent" / "config.json";
  }

  // `register` against `server`, expected to succeed.
  void enrol(devserver::DevServer& server, const std::string& name = "Front Desk") const {
    ProcessResult result =
        agent({"register", "--server-url", server.url() + "/", "--activation-code",
               std::string(devserver::kDefaultActivationCode), "--name", name});
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }

  // Someone else's process that keeps the agent's lock for as long as the result lives. On
  // Linux a process of another account (nullptr unless the test runs as root), holding the
  // lock of a lock file that an older build left readable to all, opened before the agent
  // narrows it; under Wine, which knows one account only, a second process.
  std::unique_ptr<ChildProcess> hold_agent_lock() const {
    namespace fs = std::filesystem;
    const fs::path lock = program_data() / "Movarin" / "agent" / "agent.lock";
    const fs::path log = temp_.path() / "lock_holder.log";
    fs::create_directories(lock.parent_path());
    std::vector<std::string> argv;
    ProcessOptions options;
    options.output_file = log;
    if (target().windows()) {
      if (!fs::exists(lock)) write_text(lock, "");
      argv = target().direct_command("lock_holder", {target().native(lock)});
      options.env["WINEDEBUG"] = "-all";
    } else {
      if (::geteuid() != 0) return nullptr;
      fs::remove(lock);
      write_text(lock, "");
      fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
      argv = {"setpriv",
              "--reuid=65534",
              "--regid=65534",
              "--clear-groups",
              path_text(target().program_file("lock_holder")),
              path_text(lock)};
    }
    auto holder = std::make_unique<ChildProcess>(argv, options);
    EXPECT_TRUE(while_running(*holder, [&] { return read_text(log).starts_with("held"); }))
        << read_text(log);
    return holder;
  }

  TempDir temp_;
  std::optional<std::filesystem::path> program_data_override_;
};

}  // namespace movarin::testing
