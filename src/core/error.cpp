// Renderings of AgentError.
#include "core/error.h"

#include <fmt/format.h>

namespace movarin {
namespace {

// Writes `text` after `first_prefix`, beginning every further line of it with `indent`.
void append_indented(std::string& out, std::string_view first_prefix, std::string_view indent,
                     std::string_view text) {
  out += first_prefix;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
}

}  // namespace

AgentError::AgentError(std::string message) : chain_{std::move(message)} {}

ErrorKind AgentError::kind() const {
  if (kind_) return *kind_;
  // A kind set by with_kind wins. Otherwise no status means Failure, 401 means Unauthorized, and
  // any other status means Refused.
  if (!http_status_) return ErrorKind::Failure;
  return *http_status_ == 401 ? ErrorKind::Unauthorized : ErrorKind::Refused;
}

AgentError AgentError::from_chain(std::vector<std::string> chain) {
  // The placeholder keeps the chain non-empty, since outer_message and report_text read its front
  // element.
  if (chain.empty()) chain.emplace_back("unknown error");
  return AgentError(std::move(chain));
}

AgentError AgentError::with_context(std::string message) && {
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

std::string AgentError::chain_text() const {
  std::string out;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    // All messages go on one line, so {"a", "b"} gives "a: b".
    if (i > 0) out += ": ";
    out += chain_[i];
  }
  return out;
}

std::string AgentError::report_text() const {
  std::string out = chain_.front();
  // A single cause is indented four spaces. Several causes are numbered from 0, right-aligned in
  // five columns as "    0: ", with their continuation lines indented seven spaces.
  if (chain_.size() == 1) return out;
  out += "\n\nCaused by:";
  if (chain_.size() == 2) {
    append_indented(out, "\n    ", "    ", chain_[1]);
    return out;
  }
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    append_indented(out, fmt::format("\n{:>5}: ", i - 1), "       ", chain_[i]);
  }
  return out;
}

}  // namespace movarin
