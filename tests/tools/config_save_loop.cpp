// Saves the stored configuration over and over: `config_save_loop <count> <writer id>`.
// Several of these at once show that concurrent saves never leave a broken config.json.
#include <cstdio>
#include <string>

#include "store/config.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: config_save_loop <count> <writer id>\n");
    return 2;
  }
  const int count = std::stoi(argv[1]);
  const std::string writer = argv[2];
  movarin::StoredAgentConfig config;
  config.server_url = "http://127.0.0.1:9";
  config.device_token = "token-of-writer-" + writer;
  config.runtime = movarin::default_runtime_config();
  for (int i = 0; i < count; ++i) {
    // Names of changing length, so that a torn or interleaved write could not decode.
    config.device_name = "writer " + writer + std::string(static_cast<std::size_t>(i % 97), 'x');
    if (auto saved = movarin::save_agent_config(config); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().chain_text().c_str());
      return 1;
    }
  }
  return 0;
}
