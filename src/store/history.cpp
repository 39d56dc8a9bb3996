// The local history store.
#include "store/history.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <utility>

#include "core/text.h"
#include "platform/files.h"
#include "store/agent_dir.h"

namespace movarin {
namespace {

constexpr std::string_view kHistoryFile = "history.json";

// What history.json holds: its sessions, or why none can be read back from what was read:
// a file that does not decode, or holds no session within the bound, which recording may
// replace. A file that cannot be read at all is an error of its own: recording must not
// replace sessions that are only unreadable for the moment.
struct StoredSessions {
  std::vector<HistorySession> sessions;
  std::optional<AgentError> undecodable;
};

// Says, for each session of the file in order, whether the caller keeps it.
using SessionFilter = std::function<bool(const HistorySession& session, std::size_t kept)>;

struct Decoded {
  std::vector<HistorySession> kept;
  std::size_t read = 0;  // sessions read whole, kept or not
};

// Decodes the file as json::decode<HistoryStore> would, with the same errors, but holds only
// the sessions that `wanted` keeps: each session is read as soon as it is parsed and then
// let go, so that a history of any length costs its bytes and the sessions kept.
//
// Of a head that is not the whole file, the history is the sessions read whole before the
// first thing the reader cannot take, which is the cut at the latest: the file is newest
// first, so what is lost is only older than what is kept, and the reader's error at a cut
// depends on where the cut falls (in a string, a number, between two escapes).
Result<Decoded> decode_sessions(const platform::FileHead& head, const SessionFilter& wanted) {
  Decoded decoded;
  std::optional<AgentError> bad_session;
  const json::ElementSink take = [&](json::Value element) {
    if (bad_session) return;  // the first bad session is the file's error
    HistorySession session;
    if (auto status = read_json(element, session); !status) {
      bad_session = std::move(status.error());
      if (head.whole) decoded.kept.clear();
      return;
    }
    ++decoded.read;
    if (wanted(session, decoded.kept.size())) decoded.kept.push_back(std::move(session));
  };
  auto document = json::parse_streaming(head.bytes, "sessions", take);
  if (!head.whole) return decoded;
  if (!document) return forward_error(document);
  if (bad_session) return std::unexpected(std::move(*bad_session));
  // What is left to check is the record around the list: its type, a repeated or missing
  // `sessions`, a `sessions` that is no list.
  HistoryStore store;
  if (auto status = read_json(*document, store); !status) return forward_error(status);
  return decoded;
}

// Reads the list, telling an unreadable file from one that does not decode. A file over the
// bound, which earlier builds could write, is read as far as the bound: its newest sessions
// stay readable and recordable instead of the whole history being refused.
Result<StoredSessions> read_history(const std::filesystem::path& dir, const SessionFilter& wanted) {
  const std::filesystem::path path = dir / kHistoryFile;
  const auto undecodable = [](AgentError error, std::string context) {
    return StoredSessions{.undecodable = std::move(error).with_context(std::move(context))};
  };
  const std::string unable_to_read = fmt::format("Unable to read {}", quoted_path(path));
  // Only a file that is not there is an empty history; any other failure to read it is
  // reported, so that sessions which are merely unreadable are never taken for none.
  auto head = platform::read_plain_file_head_if_present(path, kHistoryFileLimit);
  if (!head) return std::unexpected(std::move(head.error()).with_context(unable_to_read));
  if (!*head) return StoredSessions{};
  auto decoded = decode_sessions(**head, wanted);
  if (!decoded) {
    return undecodable(std::move(decoded.error()),
                       fmt::format("History file {} is not valid JSON.", quoted_path(path)));
  }
  // Not one session within the bound: nothing of the file can be shown, and a recording may
  // replace it, as it would replace a file that does not decode.
  if (!(*head)->whole && decoded->read == 0) {
    return undecodable(AgentError(fmt::format("The file is larger than {} bytes, and no session "
                                              "ends within them.",
                                              kHistoryFileLimit)),
                       unable_to_read);
  }
  return StoredSessions{.sessions = std::move(decoded->kept)};
}

Result<std::vector<HistorySession>> load_sessions(const SessionFilter& wanted) {
  auto dir = ensure_agent_dir();
  if (!dir) return forward_error(dir);
  auto stored = read_history(*dir, wanted);
  if (!stored) return forward_error(stored);
  if (stored->undecodable) return std::unexpected(std::move(*stored->undecodable));
  return std::move(stored->sessions);
}

nlohmann::ordered_json to_json(const HistorySession& session) {
  nlohmann::ordered_json out;
  out["analysisId"] = session.analysis_id;
  out["createdAtEpochMs"] = session.created_at_epoch_ms;
  out["prompt"] = session.prompt;
  out["answerPreview"] = session.answer_preview;
  out["answerBody"] = session.answer_body;
  out["status"] = session.status;
  out["captureMode"] = session.capture_mode;
  return out;
}

nlohmann::ordered_json history_document(const std::vector<HistorySession>& sessions) {
  nlohmann::ordered_json document;
  document["sessions"] = nlohmann::ordered_json::array();
  for (const HistorySession& s : sessions) document["sessions"].push_back(to_json(s));
  return document;
}

}  // namespace

Result<void> read_json(const json::Value& value, HistorySession& out) {
  return json::read_object(
      value, "HistorySession",
      {json::field("analysisId", out.analysis_id),
       json::field("createdAtEpochMs", out.created_at_epoch_ms), json::field("prompt", out.prompt),
       json::field("answerPreview", out.answer_preview), json::field("answerBody", out.answer_body),
       json::field("status", out.status), json::field("captureMode", out.capture_mode)});
}

Result<void> read_json(const json::Value& value, HistoryStore& out) {
  return json::read_object(value, "HistoryStore", {json::field("sessions", out.sessions)});
}

Result<std::string> serialize_history(std::vector<HistorySession>& sessions, std::uint64_t limit) {
  auto bytes = json::write_pretty(history_document(sessions));
  if (!bytes || bytes->size() <= limit) return bytes;
  // The oldest are dropped by their share of the file, measured alone: their own pretty form,
  // every line of it indented four spaces deeper in the list, and the comma and line break
  // before it. The file written afterwards is measured again, so a share misjudged could only
  // cost one more pass, never a file too large.
  std::uint64_t size = bytes->size();
  while (sessions.size() > 1 && size > limit) {
    auto own = json::write_pretty(to_json(sessions.back()));
    if (!own) return own;
    const std::uint64_t lines = static_cast<std::uint64_t>(std::ranges::count(*own, '\n')) + 1;
    size -= std::min<std::uint64_t>(size, own->size() + 4 * lines + 2);
    sessions.pop_back();
  }
  while (true) {
    bytes = json::write_pretty(history_document(sessions));
    if (!bytes || bytes->size() <= limit) return bytes;
    if (sessions.size() <= 1) {
      return fail(
          fmt::format("The session would make the history {} bytes, above the limit of {} bytes.",
                      bytes->size(), limit));
    }
    sessions.pop_back();
  }
}

Result<std::vector<HistorySession>> load_history() {
  return load_sessions([](const HistorySession&, std::size_t) { return true; });
}

Result<std::vector<HistorySession>> load_recent_history(std::size_t count) {
  return load_sessions([count](const HistorySession&, std::size_t kept) { return kept < count; });
}

Result<std::vector<HistorySession>> record_history_session(HistorySession session) {
  auto dir = ensure_agent_dir();
  if (!dir) return forward_error(dir);
  // The whole read, change and write runs under the folder's lock, so that recordings of
  // two processes neither lose a session nor share the temporary file.
  auto lock = lock_agent_dir(*dir);
  if (!lock) return forward_error(lock);

  // Of the stored list only the sessions that stay are held: other ids, as many as fit
  // behind the new one.
  std::vector<HistorySession> sessions;
  const auto stays = [&](const HistorySession& stored, std::size_t kept) {
    return stored.analysis_id != session.analysis_id && kept + 1 < kHistoryLimit;
  };
  auto stored = read_history(*dir, stays);
  if (!stored) return forward_error(stored);
  if (!stored->undecodable) sessions = std::move(stored->sessions);
  sessions.insert(sessions.begin(), std::move(session));

  auto bytes = with_context(serialize_history(sessions, kHistoryFileLimit),
                            "Unable to serialize local Movarin history.");
  if (!bytes) return forward_error(bytes);

  // One rename replaces the old file, so history.json is never missing and a failed move
  // leaves the old list in place; no reader ever sees an empty history mid-recording.
  auto written = write_through_temporary(*dir / kHistoryFile, *bytes);
  if (!written) return forward_error(written);
  return sessions;
}

std::uint64_t HistoryInbox::begin() {
  std::lock_guard lock(mutex_);
  return ++begun_;
}

void HistoryInbox::deliver(std::uint64_t ticket, Result<std::vector<HistorySession>> history) {
  if (history && history->size() > kHistoryLimit) history->resize(kHistoryLimit);
  std::lock_guard lock(mutex_);
  if (ticket <= delivered_) return;
  delivered_ = ticket;
  waiting_ = std::move(history);
}

std::optional<Result<std::vector<HistorySession>>> HistoryInbox::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(waiting_, std::nullopt);
}

std::string bounded_preview(std::string_view preview) {
  if (preview.size() <= kPreviewLimit) return std::string(preview);
  return std::string(utf8_prefix(preview, kPreviewLimit)) + "…";
}

std::string unreadable_history_text(const AgentError& error) {
  std::string text = "Movarin could not read the local history: " + error.chain_text();
  if (!text.ends_with('.')) text += '.';
  return text;
}

std::string format_session_age(std::uint64_t created_at_epoch_ms, std::uint64_t now_epoch_ms) {
  const std::uint64_t elapsed =
      now_epoch_ms > created_at_epoch_ms ? now_epoch_ms - created_at_epoch_ms : 0;
  if (elapsed < 10000) return "just now";
  if (elapsed < 60000) return fmt::format("{}s ago", elapsed / 1000);
  if (elapsed < 3600000) return fmt::format("{}m ago", elapsed / 60000);
  if (elapsed < 86400000) return fmt::format("{}h ago", elapsed / 3600000);
  return fmt::format("{}d ago", elapsed / 86400000);
}

std::string format_session_age(std::uint64_t created_at_epoch_ms) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return "just now";
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return format_session_age(created_at_epoch_ms, static_cast<std::uint64_t>(now));
}

}  // namespace movarin
