// The local history of finished analysis sessions (history.json, twelve newest first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace movarin {

struct HistorySession {
  std::string analysis_id;
  std::uint64_t created_at_epoch_ms = 0;
  std::string prompt;
  std::string answer_preview;
  std::string answer_body;
  std::string status;
  std::string capture_mode;

  bool operator==(const HistorySession&) const = default;
};

struct HistoryStore {
  std::vector<HistorySession> sessions;
};

inline constexpr std::size_t kHistoryLimit = 12;

json::Status read_json(const json::Value& value, HistorySession& out);
json::Status read_json(const json::Value& value, HistoryStore& out);

// The sessions in file order; empty when there is no history file.
Result<std::vector<HistorySession>> load_history();

// Puts `session` first (replacing one with the same analysisId), keeps twelve, writes the
// file and returns the new list.
Result<std::vector<HistorySession>> record_history_session(HistorySession session);

// "just now", "{}s ago", "{}m ago", "{}h ago" or "{}d ago" for a recording time.
std::string format_session_age(std::uint64_t created_at_epoch_ms);
std::string format_session_age(std::uint64_t created_at_epoch_ms, std::uint64_t now_epoch_ms);

}  // namespace movarin
