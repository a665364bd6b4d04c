#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnwick {

// What a program run without a terminal did: its exit status (128 + the
// signal when a signal ended it) and everything it wrote to standard output
// and standard error, in order.
struct Captured {
  int status = 0;
  std::string output;
};

// Runs a program found by execLookPath with standard input from /dev/null and
// standard output and error captured together, so that nothing it does can
// wait for an answer or reach the caller's terminal. It leads a process group
// of its own, which a terminating signal of ours ends whole (EndChildOnSignal).
// Fails only when the program cannot be started.
[[nodiscard]] Result<Captured> runCaptured(const std::string& program, const std::vector<std::string>& args);
// The same with input on the program's standard input through a pipe: a
// secret that must reach no file and no command line, or a new text for a root
// step. The input is written whole before the output is read, so the program
// must read it before it writes more than a pipe holds.
[[nodiscard]] Result<Captured> runCapturedWithInput(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    std::optional<std::string_view> input);

}  // namespace tarnwick
