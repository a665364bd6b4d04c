#include "tui/textprompt.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/text.hpp"
#include "tui/fit.hpp"

namespace tarnwick::tui {

TextPromptModel newTextPromptModel(Theme theme, std::string title, std::string subtitle, std::string label,
                                   std::string defaultValue, bool masked) {
  TextPromptModel m;
  m.theme = std::move(theme);
  m.title = std::move(title);
  m.subtitle = std::move(subtitle);
  m.label = std::move(label);
  m.defaultValue = std::move(defaultValue);
  m.masked = masked;
  m.input.placeholder = masked ? std::string() : m.defaultValue;
  m.input.charLimit = kTextPromptLimit;
  m.input.masked = masked;
  m.input.setDisplayWidth(48);
  m.input.focus();
  return m;
}

Cmd TextPromptModel::init() {
  return input.blink();
}

Cmd TextPromptModel::update(const Msg& msg) {
  if (const auto* size = std::get_if<WindowSizeMsg>(&msg)) {
    width = size->width;
    height = size->height;
    input.setDisplayWidth(std::max(innerWidth(clampFrameWidth(width)) - 4, 16));
  } else if (const auto* key = std::get_if<KeyMsg>(&msg); key != nullptr && !key->paste) {
    if (key->key == "enter") {
      // A secret is taken exactly as typed: blanks at its ends are part of the
      // password. Only an untouched secret field keeps the default.
      const std::string typed = masked ? input.value() : trim(input.value());
      value = typed.empty() ? defaultValue : typed;
      return Cmd::quit();
    }
    if (key->key == "esc" || key->key == "ctrl+c") {
      cancel = true;
      return Cmd::quit();
    }
    // Right or End on a field nothing was typed into yet brings the default
    // in for editing: adding one pattern to a long list needs no retyping.
    // A secret's default is never shown, so it is never brought in either.
    if ((key->key == "right" || key->key == "end") && !masked && !defaultValue.empty() &&
        input.value().empty()) {
      input.setValue(defaultValue);
      input.setPosition(std::numeric_limits<int>::max());
      return Cmd::none();
    }
  }
  return input.update(msg);
}

const char* TextPromptModel::footer() const {
  return !masked && !defaultValue.empty() ? kTextPromptEditFooter : kTextPromptFooter;
}

std::string TextPromptModel::questionBody(int contentWidth, bool compact) const {
  std::vector<std::string> blocks;
  blocks.reserve(3);
  blocks.push_back(theme.inputLabel.width(contentWidth).render(visibleLines(label)));
  const std::string box =
      theme.inputBox.width(std::max(contentWidth - 2, 8)).render(input.view(theme.profile));
  // The accent panel is one cell wider than the box, so the bar, its space and
  // the box fit without the box's right edge being wrapped onto a line of its own.
  const Style accent = compact ? theme.panelAccent.margin(0, 0, 0, 0) : theme.panelAccent;
  blocks.push_back(accent.width(cellWidth(box) + 1).render(box));
  if (!defaultValue.empty()) {
    const std::string shown = masked ? std::string(8, '*') : visibleLines(defaultValue);
    blocks.push_back(theme.muted.width(contentWidth).render("Enter keeps: " + shown));
  }
  return join(blocks, compact ? "\n" : "\n\n");
}

std::string TextPromptModel::view() const {
  const int frameWidth = clampFrameWidth(width);
  const int contentWidth = innerWidth(frameWidth);
  const std::string introSection =
      intro.empty() ? "" : theme.renderSection(frameWidth, "Context", intro) + "\n\n";
  std::string whole =
      theme.renderFrame(width, title, subtitle, introSection + questionBody(contentWidth, false), footer());
  if (height <= 0 || lineCount(whole) <= height) {
    return whole;
  }
  // Too tall: the compact frame, the question whole and as much of the intro as fits.
  const FrameParts parts(theme, width, true);
  const auto head = parts.head(title, subtitle);
  const auto foot = parts.foot(footer());
  const std::string question = questionBody(contentWidth, true);
  std::string block = question;
  if (head && foot && !intro.empty()) {
    const int used = lineCount(*head) - 1 + lineCount(*foot) - 1 + lineCount(question) + 1;
    const FittedIntro shortened =
        fitIntro(theme, frameWidth, intro, 0, "lines", true, height - used, intro.size());
    if (shortened.lines <= height - used) {
      block = shortened.block + "\n\n" + question;
    }
  }
  const auto body = parts.body(block);
  if (!head || !foot || !body) {
    return whole;
  }
  std::string screen = *head + *body + *foot;
  screen.pop_back();  // the last line's "\n"
  return screen;
}

Result<std::string> runTextPrompt(int in, int out, const Theme& theme, const std::string& title,
                                  const std::string& subtitle, const std::string& label,
                                  const std::string& defaultValue, bool masked,
                                  const std::vector<std::string>& intro) {
  TextPromptModel model = newTextPromptModel(theme, title, subtitle, label, defaultValue, masked);
  model.intro = intro;
  const Result<void> run = runProgram(model, in, out);
  return dialogueAnswer(run, model.cancel, model.value);
}

}  // namespace tarnwick::tui
