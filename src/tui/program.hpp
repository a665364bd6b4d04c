#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "base/error.hpp"

namespace tarnwick::tui {

// A key press. `key` is the key's text name: "up", "down", "left", "right",
// "home", "end", "pgup", "pgdown", "delete", "backspace", "tab", "enter",
// "esc", "ctrl+a".."ctrl+z", "alt+<key>", or a typed character as itself
// (UTF-8). A bracketed paste arrives as one KeyMsg with `paste` set and the
// pasted text (control characters dropped) in `key`.
struct KeyMsg {
  std::string key;
  bool paste = false;
};

// The terminal's size, sent at start when the output is a terminal and on every resize.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// A timer asked for by a Cmd::tick has run out; `tag` is the tick's own tag.
struct TickMsg {
  int tag = 0;
};

using Msg = std::variant<KeyMsg, WindowSizeMsg, TickMsg>;

// What a model asks of the runtime after Init or Update.
struct Cmd {
  enum class Kind { None, Quit, Tick };
  Kind kind = Kind::None;
  std::chrono::milliseconds delay{0};
  int tag = 0;

  static Cmd none() { return {}; }
  static Cmd quit() { return {Kind::Quit, std::chrono::milliseconds{0}, 0}; }
  static Cmd tick(std::chrono::milliseconds after, int tag) { return {Kind::Tick, after, tag}; }
};

// An interactive model: the runtime calls Init once, then Update for every
// message, and redraws from View after each.
class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd init() = 0;
  virtual Cmd update(const Msg& msg) = 0;
  [[nodiscard]] virtual std::string view() const = 0;
};

// Runs the model until it asks to quit. With a terminal as input: raw mode,
// bracketed paste, the alternate screen and a hidden cursor for the run, all
// restored on every way out. With any other input (a pipe), keys are read from
// it all the same. Bytes read past the end of the run stay for the next run on
// the same descriptor. Fails when the terminal cannot be driven, the input ends
// or a signal ends the run.
[[nodiscard]] Result<void> runProgram(Model& model, int inFd, int outFd);

// What a dialogue gives back after its run: the run's failure, kCancelled when
// the user cancelled it, else its answer.
[[nodiscard]] Result<std::string> dialogueAnswer(const Result<void>& run, bool cancelled,
                                                 const std::string& answer);

}  // namespace tarnwick::tui
