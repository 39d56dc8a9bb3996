// AgentError: the one error value of the program, an ordered chain of messages with the
// outermost context first and the root cause last, with the kind that callers branch on;
// and Result<T> built on it, the one form of every call that can fail.
//
// A failure that the caller must act on, not only report, says so by its kind (ErrorKind):
// the 401 retry branches on Unauthorized, never on the wording. A structured error beside
// Result is right only where the caller needs data about the failure that no kind can carry,
// and only between the parts of one module: FreshWriteError names the temporary file that a
// failed write left behind, for the store to clear. Such a type holds its AgentError and
// becomes a Result at the module's edge.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movarin {

// What a caller may act on beyond reporting the chain. Callers branch on this, never on the
// wording, which is a server's or a system's own.
enum class ErrorKind {
  Failure,       // reported, nothing else
  Refused,       // the server answered with a status outside 2xx: http_status() tells which
  Unauthorized,  // refused with 401: the device token no longer works
  Superseded,    // the device record became another enrolment meanwhile (a registration made
                 // elsewhere): a client built for the old one must send nothing more
};

class AgentError {
 public:
  explicit AgentError(std::string message);

  // A platform error enters the chain with its own text followed by its own causes.
  static AgentError from_chain(std::vector<std::string> chain);

  // Puts `message` in front of the whole chain; nothing is removed or reordered.
  [[nodiscard]] AgentError with_context(std::string message) &&;

  // The HTTP status with which a server refused a request, kept through every context put in
  // front.
  [[nodiscard]] AgentError with_refused_status(int status) && {
    http_status_ = status;
    return std::move(*this);
  }
  std::optional<int> http_status() const { return http_status_; }

  // A kind that no HTTP status tells, for the caller to act on.
  [[nodiscard]] AgentError with_kind(ErrorKind kind) && {
    kind_ = kind;
    return std::move(*this);
  }
  ErrorKind kind() const;

  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& outer_message() const { return chain_.front(); }
  std::string chain_text() const;
  std::string report_text() const;

 private:
  explicit AgentError(std::vector<std::string> chain) : chain_(std::move(chain)) {}
  std::vector<std::string> chain_;
  std::optional<int> http_status_;
  std::optional<ErrorKind> kind_;
};

// A class rather than an alias of std::expected so that it can be [[nodiscard]]: a call whose
// failure is dropped does not build. Everything std::expected offers is there unchanged.
template <class T>
class [[nodiscard]] Result : public std::expected<T, AgentError> {
  using Base = std::expected<T, AgentError>;

 public:
  using Base::Base;
  // What the monadic operations of std::expected return.
  Result(Base base) : Base(std::move(base)) {}
};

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
