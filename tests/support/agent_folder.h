// A fixture whose machine is the test's own: PROGRAMDATA names a fresh folder for the test's
// life, and the agent's folder below it is made as the agent makes it.
#pragma once

#include <gtest/gtest.h>

#include "core/text.h"
#include "store/agent_dir.h"
#include "support/temp_dir.h"

namespace movarin::testing {

class AgentFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("PROGRAMDATA", path_text(temp_.path()));
    auto dir = ensure_agent_dir();
    ASSERT_TRUE(dir) << dir.error().chain_text();
    dir_ = *dir;
  }
  // A file of the agent's folder.
  std::filesystem::path agent_file(std::string_view name) const { return dir_ / name; }

 private:
  TempDir temp_;
  ScopedEnv env_;
  std::filesystem::path dir_;
};

}  // namespace movarin::testing
