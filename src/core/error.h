// AgentError: the one error value of the program, an ordered chain of messages with the
// outermost context first and the root cause last, and Result<T> built on it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movarin {

class AgentError {
 public:
  explicit AgentError(std::string message);

  // A platform error enters the chain with its own text followed by its own causes.
  static AgentError from_chain(std::vector<std::string> chain);

  // Puts `message` in front of the whole chain; nothing is removed or reordered.
  [[nodiscard]] AgentError with_context(std::string message) &&;

  // The HTTP status with which a server refused a request, kept through every context put in
  // front: callers can tell a refusal (401: the token no longer works) from its wording,
  // which is the server's own.
  [[nodiscard]] AgentError with_refused_status(int status) && {
    refused_status_ = status;
    return std::move(*this);
  }
  std::optional<int> refused_status() const { return refused_status_; }

  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& outer_message() const { return chain_.front(); }
  std::string chain_text() const;
  std::string report_text() const;

 private:
  explicit AgentError(std::vector<std::string> chain) : chain_(std::move(chain)) {}
  std::vector<std::string> chain_;
  std::optional<int> refused_status_;
};

template <class T>
using Result = std::expected<T, AgentError>;

inline std::unexpected<AgentError> fail(std::string message) {
  return std::unexpected(AgentError(std::move(message)));
}

// Moves the error out of a failed result, for early returns: `if (!r) return forward_error(r);`
template <class T>
std::unexpected<AgentError> forward_error(Result<T>& result) {
  return std::unexpected(std::move(result.error()));
}

// Wraps the error of a failed result in a context sentence; a success passes unchanged.
template <class T>
Result<T> with_context(Result<T> result, std::string message) {
  if (!result) return std::unexpected(std::move(result.error()).with_context(std::move(message)));
  return result;
}

}  // namespace movarin
