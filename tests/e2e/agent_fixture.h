// A machine of its own for end-to-end runs of the agent against the development server:
// an empty PROGRAMDATA and per-user folder in a temporary folder.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "devserver.h"
#include "e2e/target.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace movarin::testing {

// Trusts one certificate for the agent's runs while it lives: on Linux through the variable
// the transport honours, for the Windows build in the Wine prefix's local machine Root store,
// from which it is removed again so that other runs keep refusing the certificate.
class TrustedRoot {
 public:
  TrustedRoot(const Target& target, const std::filesystem::path& folder, const std::string& pem)
      : target_(target), file_(folder / "trusted-root.pem") {
    write_text(file_, pem);
    if (target_.windows()) {
      ProcessResult added = target_.run("trust_root", {"add", target_.native(file_)});
      EXPECT_EQ(added.exit_code, 0) << added.err;
    }
  }
  TrustedRoot(const TrustedRoot&) = delete;
  TrustedRoot& operator=(const TrustedRoot&) = delete;
  ~TrustedRoot() {
    if (target_.windows()) {
      ProcessResult removed = target_.run("trust_root", {"remove", target_.native(file_)});
      EXPECT_EQ(removed.exit_code, 0) << removed.err;
    }
  }

  ProcessOptions options(ProcessOptions options) const {
    if (!target_.windows()) options.env["SSL_CERT_FILE"] = path_text(file_);
    return options;
  }

 private:
  const Target& target_;
  std::filesystem::path file_;
};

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

// The bearer tokens that `server` was sent, each once, in the order of first use.
inline std::vector<std::string> bearer_tokens(const devserver::DevServer& server) {
  std::vector<std::string> tokens;
  for (const auto& request : server.requests()) {
    std::string header = request.header("Authorization");
    if (!header.starts_with("Bearer ")) continue;
    header.erase(0, 7);
    if (std::find(tokens.begin(), tokens.end(), header) == tokens.end()) tokens.push_back(header);
  }
  return tokens;
}

// Reads config.json over and over while it lives and keeps each distinct enrolment it saw
// there (server URL, device id, device name, protected token), in order. It samples: the
// tests hold every sample to the rules and the last one, taken after stop(), to the end
// state, so a state it missed fails nothing; its pause only keeps it from taking a core.
class ConfigWatch {
 public:
  struct Seen {
    std::string server_url;
    std::string device_id;
    std::string device_name;
    std::string sealed_token;
    bool operator==(const Seen&) const = default;
  };

  explicit ConfigWatch(std::filesystem::path file)
      : file_(std::move(file)), thread_([this] {
          while (!done_) {
            look();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          look();
        }) {}
  ~ConfigWatch() { stop(); }

  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void look() {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object()) return;
    Seen now{json.value("serverUrl", ""), json.value("deviceId", ""), json.value("deviceName", ""),
             json.value("deviceToken", "")};
    std::lock_guard lock(mutex_);
    if (seen_.empty() || !(seen_.back() == now)) seen_.push_back(std::move(now));
  }

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

}  // namespace movarin::testing
