// A machine of its own for end-to-end runs of the agent against the development server:
// an empty PROGRAMDATA and per-user folder in a temporary folder.
#pragma once

#include <filesystem>
#include <gtest/gtest.h>

#include "core/text.h"
#include "devserver.h"
#include "e2e/target.h"
#include "support/temp_dir.h"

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

  TempDir temp_;
  std::optional<std::filesystem::path> program_data_override_;
};

}  // namespace movarin::testing
