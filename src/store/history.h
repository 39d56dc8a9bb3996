// The local history of finished analysis sessions (history.json, twelve newest first).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// The most bytes of history.json that are read, and that a recording writes. A session holds
// a whole answer, and answers of tens of megabytes arrive and are shown whole: the limit
// holds a list with two answers of 50 MB, or twelve of 10 MB, and keeps a file that never
// ends (a link to a device, a file grown by other means) from being read without end. A
// recording keeps the newest sessions that fit.
inline constexpr std::uint64_t kHistoryFileLimit = 128u << 20;

// The most bytes of a preview that a list draws; a longer one is cut there, where a character
// starts, and ends with "…". Previews are shown in lists, a few rows each; the history keeps
// them whole.
inline constexpr std::size_t kPreviewLimit = 400;
// The preview as a list draws it: whole up to kPreviewLimit bytes, cut beyond.
std::string bounded_preview(std::string_view preview);

// What a list of sessions says in their place when the history cannot be read: the reason,
// path and system error included, as one sentence.
std::string unreadable_history_text(const AgentError& error);

Result<void> read_json(const json::Value& value, HistorySession& out);
Result<void> read_json(const json::Value& value, HistoryStore& out);

// The sessions in file order; empty when there is no history file. Of a file over
// kHistoryFileLimit, which earlier builds could write, the sessions that end within that many
// bytes; one where none does fails to load, and a recording replaces it.
Result<std::vector<HistorySession>> load_history();
// The first `count` of them, for a list that shows no more: the whole file is still read
// and checked as load_history checks it, with the same errors, but the sessions after those
// are let go as they are read.
Result<std::vector<HistorySession>> load_recent_history(std::size_t count);

// The newest of the lists that history reads and recordings running on other threads hand
// back to a window, or why the history could not be read: what work that began later hands
// back replaces what earlier work did, whatever order they end in. It keeps the twelve
// sessions a window shows at most.
class HistoryInbox {
 public:
  // A ticket for one read or recording, in the order they begin.
  std::uint64_t begin();
  void deliver(std::uint64_t ticket, Result<std::vector<HistorySession>> history);
  // What was delivered since the last call, if anything.
  std::optional<Result<std::vector<HistorySession>>> take();

 private:
  std::mutex mutex_;
  std::uint64_t begun_ = 0;
  std::uint64_t delivered_ = 0;
  std::optional<Result<std::vector<HistorySession>>> waiting_;
};

// The text of history.json for `sessions`, from which the oldest are dropped while it would
// be larger than `limit`: a list that loading cannot read back would lose every session at
// once. Fails when even the first session alone is too large.
Result<std::string> serialize_history(std::vector<HistorySession>& sessions, std::uint64_t limit);

// Puts `session` first (replacing one with the same analysisId), keeps twelve, or fewer when
// the oldest of them would take the file past kHistoryFileLimit, writes the file and returns
// the new list. A history.json that is there but cannot be read fails it, and is left as it
// is.
Result<std::vector<HistorySession>> record_history_session(HistorySession session);

// "just now", "{}s ago", "{}m ago", "{}h ago" or "{}d ago" for a recording time.
std::string format_session_age(std::uint64_t created_at_epoch_ms);
std::string format_session_age(std::uint64_t created_at_epoch_ms, std::uint64_t now_epoch_ms);

}  // namespace movarin
