#include "tui/textprompt.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"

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
  }
  return input.update(msg);
}

std::string TextPromptModel::view() const {
  const int frameWidth = clampFrameWidth(width);
  const int contentWidth = innerWidth(frameWidth);

  std::vector<std::string> blocks;
  blocks.reserve(3);
  blocks.push_back(theme.inputLabel.width(contentWidth).render(visibleLines(label)));
  const std::string box =
      theme.inputBox.width(std::max(contentWidth - 2, 8)).render(input.view(theme.profile));
  // The accent panel is one cell wider than the box, so the bar, its space and
  // the box fit without the box's right edge being wrapped onto a line of its own.
  blocks.push_back(theme.panelAccent.width(cellWidth(box) + 1).render(box));
  if (!defaultValue.empty()) {
    const std::string shown = masked ? std::string(8, '*') : visibleLines(defaultValue);
    blocks.push_back(theme.muted.width(contentWidth).render("Enter keeps: " + shown));
  }
  return theme.renderFrame(width, title, subtitle, join(blocks, "\n\n"), kTextPromptFooter);
}

Result<std::string> runTextPrompt(int in, int out, const Theme& theme, const std::string& title,
                                  const std::string& subtitle, const std::string& label,
                                  const std::string& defaultValue, bool masked) {
  TextPromptModel model = newTextPromptModel(theme, title, subtitle, label, defaultValue, masked);
  const Result<void> run = runProgram(model, in, out);
  return dialogueAnswer(run, model.cancel, model.value);
}

}  // namespace tarnwick::tui
