#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// An error is a cheap value: a message, an optional cause and, for system
// failures, the errno. Copies share one immutable node, so identity (for
// sentinels such as kCancelled) survives copying and wrapping.
class Error {
 public:
  // A plain error with the given full text.
  explicit Error(std::string message);

  // The full text, with every wrapping context.
  [[nodiscard]] const std::string& message() const { return node_->message; }
  // The system error number behind this node, 0 when there is none.
  [[nodiscard]] int code() const { return node_->code; }
  // The wrapped cause, or nullptr.
  [[nodiscard]] const Error* cause() const { return node_->cause.get(); }

  // True when both refer to the very same error node.
  [[nodiscard]] bool sameAs(const Error& other) const { return node_ == other.node_; }

  // "context: <cause text>", keeping the cause reachable.
  [[nodiscard]] static Error wrap(std::string_view context, const Error& cause);
  // A message written out in full (the cause's text already inside it),
  // keeping the cause reachable: "install Samba with apt-get: exit status 1".
  [[nodiscard]] static Error withCause(std::string message, const Error& cause);
  // A system failure: "<op> <path>: <strerror, first letter lower-case>".
  // An empty path gives "<op>: <text>".
  [[nodiscard]] static Error system(std::string_view op, std::string_view path, int errnum);
  // A bare errno error with the C library's text only ("permission denied").
  [[nodiscard]] static Error fromErrno(int errnum);
  // A program that ran and ended with a non-zero status: "exit status 3".
  [[nodiscard]] static Error exited(int status);
  // A program that a signal ended: "signal: killed" (the text is given).
  [[nodiscard]] static Error signalled(std::string text);

  // The exit status of a program that ran and failed (exited), else -1.
  [[nodiscard]] int exitStatus() const { return node_->exitStatus; }

 private:
  struct Node {
    std::string message;
    int code = 0;
    std::shared_ptr<const Error> cause;
    int exitStatus = -1;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// Passes an error on unchanged: TRY(step()) returns step()'s error from the
// enclosing function, which returns some Result.
#define TRY(...)                                                 \
  do {                                                           \
    if (auto tryResult_ = (__VA_ARGS__); !tryResult_) {          \
      return ::std::unexpected(::std::move(tryResult_).error()); \
    }                                                            \
  } while (0)

// The one error every dialogue returns when the user cancels.
extern const Error kCancelled;
// The generic "file does not exist" error.
extern const Error kNotExist;
// The generic "permission denied" error (no system call behind it).
extern const Error kPermissionDenied;

// True when err is target, or wraps it at any depth (identity, not text).
[[nodiscard]] bool is(const Error& err, const Error& target);
// True when err or any cause is ENOENT or kNotExist.
[[nodiscard]] bool isNotExist(const Error& err);
// True when err or any cause is EACCES, EPERM or kPermissionDenied.
[[nodiscard]] bool isPermission(const Error& err);

// The exit status of a program that ran and failed, found anywhere along the
// chain; nullopt when no program's failure is behind err.
[[nodiscard]] std::optional<int> exitStatus(const Error& err);

// The C library's text for errnum with its first letter in lower case.
[[nodiscard]] std::string errnoText(int errnum);

}  // namespace tarnwick
