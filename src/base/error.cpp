/*
 * Builds and inspects chained errors. Each factory makes a new immutable node: wrap and withCause
 * link a cause, system and fromErrno record an errno, and exited records an exit status. The
 * predicates walk the chain from the outer error inward, matching sentinels by node identity and
 * system failures by errno.
 */
#include "base/error.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tarnwick {

// Sentinels match by node identity, so a fresh Error with the text "cancelled" is not kCancelled.
const Error kCancelled("cancelled");
const Error kNotExist("file does not exist");
const Error kPermissionDenied("permission denied");

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), 0, nullptr})) {}

Error Error::wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.message();
  return withCause(std::move(text), cause);
}

// The cause is copied into its own shared node, so the chain lives as long as the outer error; the
// new node's code and exit status stay unset.
Error Error::withCause(std::string message, const Error& cause) {
  return Error(
      std::make_shared<const Node>(Node{std::move(message), 0, std::make_shared<const Error>(cause)}));
}

Error Error::system(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += errnoText(errnum);
  return Error(std::make_shared<const Node>(Node{std::move(text), errnum, nullptr}));
}

Error Error::fromErrno(int errnum) {
  return Error(std::make_shared<const Node>(Node{errnoText(errnum), errnum, nullptr}));
}

// Example: exited(3) gives "exit status 3" with exitStatus 3 and errno code 0.
Error Error::exited(int status) {
  return Error(
      std::make_shared<const Node>(Node{"exit status " + std::to_string(status), 0, nullptr, status}));
}

// A signal leaves both code and exit status unset, so exitStatus finds nothing in such a node.
Error Error::signalled(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), 0, nullptr}));
}

// The outermost node with a status of zero or more wins, and the walk stops there.
std::optional<int> exitStatus(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->exitStatus() >= 0) {
      return e->exitStatus();
    }
  }
  return std::nullopt;
}

std::string errnoText(int errnum) {
  // strerror's "Permission denied" becomes "permission denied", which reads well after a colon.
  std::string text = std::strerror(errnum);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

bool is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->sameAs(target)) {
      return true;
    }
  }
  return false;
}

bool isNotExist(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    // Matching by errno at any depth means Error::system with ENOENT, wrapped any number of times,
    // still counts.
    if (e->code() == ENOENT || e->sameAs(kNotExist)) {
      return true;
    }
  }
  return false;
}

bool isPermission(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->code() == EACCES || e->code() == EPERM || e->sameAs(kPermissionDenied)) {
      return true;
    }
  }
  return false;
}

}  // namespace tarnwick
