// Drives the stores from a process of its own, for the end-to-end tests of concurrent use:
//   store_loop <program data folder> save <count> <writer id>   (count 0: until killed)
//   store_loop <program data folder> load <count>
// `save` saves the configuration and records a history session, over and over; `load` reads
// both back and fails when any read failed. The folder is an argument rather than the
// environment so that the tests can start the program directly (under Wine too, where the
// environment would need a launcher) and a signal sent to the child reaches this program.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/args.h"
#include "platform/env.h"
#include "store/config.h"
#include "store/history.h"

namespace {

int save(long count, const std::string& writer) {
  movarin::StoredAgentConfig config;
  config.server_url = "http://127.0.0.1:9";
  config.device_token = "token-of-writer-" + writer;
  config.runtime = movarin::default_runtime_config();
  for (long i = 0; count == 0 || i < count; ++i) {
    // Names of changing length, so that a torn or interleaved write could not decode; the
    // writer's id first, so that a reader can tell whose save it sees.
    const std::string padding(static_cast<std::size_t>(i % 97), 'x');
    config.device_name = "writer " + writer + " " + padding;
    if (auto saved = movarin::save_agent_config(config); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().chain_text().c_str());
      return 1;
    }
    movarin::HistorySession session{"w" + writer + "-" + std::to_string(i % 20),
                                    static_cast<std::uint64_t>(i),
                                    "prompt " + padding,
                                    "preview",
                                    "body",
                                    "COMPLETED",
                                    "Region"};
    if (auto recorded = movarin::record_history_session(std::move(session)); !recorded) {
      std::fprintf(stderr, "%s\n", recorded.error().chain_text().c_str());
      return 1;
    }
  }
  return 0;
}

int load(long count) {
  long failed = 0;
  for (long i = 0; i < count; ++i) {
    auto config = movarin::load_agent_config();
    auto history = movarin::load_history();
    for (const movarin::AgentError* error :
         {config ? nullptr : &config.error(), history ? nullptr : &history.error()}) {
      if (error == nullptr) continue;
      if (failed++ < 5) std::fprintf(stderr, "%s\n", error->chain_text().c_str());
    }
  }
  std::printf("loads: %ld, failed: %ld\n", count, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = movarin::platform::command_line_args(argc, argv);
  if (args.size() == 5 && args[2] == "save") {
    movarin::platform::set_env_var("PROGRAMDATA", args[1]);
    return save(std::stol(args[3]), args[4]);
  }
  if (args.size() == 4 && args[2] == "load") {
    movarin::platform::set_env_var("PROGRAMDATA", args[1]);
    return load(std::stol(args[3]));
  }
  std::fprintf(stderr,
               "usage: store_loop <program data folder> save <count> <writer id>\n"
               "       store_loop <program data folder> load <count>\n");
  return 2;
}
