#include "tui/menu.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "base/text.hpp"

namespace tarnwick::tui {

menuModel::menuModel(tuiTheme theme_, std::string title_, std::string subtitle_,
                     std::vector<std::string> intro_, std::vector<menuOption> options_)
    : theme(std::move(theme_)),
      title(std::move(title_)),
      subtitle(std::move(subtitle_)),
      intro(std::move(intro_)),
      options(std::move(options_)) {}

Cmd menuModel::Init() {
  return Cmd::none();
}

Cmd menuModel::Update(const Msg& msg) {
  if (const auto* size = std::get_if<WindowSizeMsg>(&msg)) {
    width = size->width;
    return Cmd::none();
  }
  if (const auto* key = std::get_if<KeyMsg>(&msg)) {
    return updateKey(*key);
  }
  return Cmd::none();
}

Cmd menuModel::updateKey(const KeyMsg& msg) {
  // A paste is text, not a choice: a pasted "y" must not answer a question.
  if (msg.paste) {
    return Cmd::none();
  }
  const int rows = static_cast<int>(options.size());
  const std::string key = toLower(msg.key);
  if (key == "j" || key == "down") {
    if (rows > 0) {
      cursor = (cursor + 1) % rows;
    }
    return Cmd::none();
  }
  if (key == "k" || key == "up") {
    if (rows > 0) {
      cursor = (cursor + rows - 1) % rows;
    }
    return Cmd::none();
  }
  if (key == "esc" || key == "ctrl+c") {
    cancel = true;
    return Cmd::quit();
  }
  if (key == "enter") {
    if (rows == 0) {
      return Cmd::none();
    }
    choice = options[static_cast<std::size_t>(cursor)].Value;
    return Cmd::quit();
  }
  for (int i = 0; i < rows; ++i) {
    const menuOption& option = options[static_cast<std::size_t>(i)];
    if (key == toLower(option.Key) || key == std::to_string(i + 1)) {
      cursor = i;
      choice = option.Value;
      return Cmd::quit();
    }
  }
  return Cmd::none();
}

std::string menuModel::renderRow(std::size_t index, bool withDescription, int contentWidth) const {
  const bool on = static_cast<int>(index) == cursor;
  const menuOption& option = options[index];
  const std::string prefix =
      on ? theme.rowNumberOn.render(">>") : theme.rowNumber.render(fmt::format("{:02d}", index + 1));
  const Style& keyStyle = on ? theme.rowKeySelected : theme.rowKey;
  const Style& titleStyle = on ? theme.rowTitleOn : theme.rowTitle;
  std::string lines =
      joinHorizontal(VAlign::Middle, {prefix, "  ", keyStyle.render(visibleLines(toUpper(option.Key))), "  ",
                                      titleStyle.render(visibleLines(option.Label))});
  if (withDescription && !option.Description.empty()) {
    const Style& hintStyle = on ? theme.rowHintActive : theme.rowHint;
    lines += '\n';
    lines += hintStyle.render(visibleLines(option.Description));
  }
  const Style& rowStyle = on ? theme.rowSelected : theme.row;
  return rowStyle.width(contentWidth).render(lines);
}

const std::string& menuModel::introSection(int frameWidth) const {
  if (introWidth_ != frameWidth || introFrom_ != intro) {
    introSection_ = theme.renderSection(frameWidth, "Context", intro);
    introWidth_ = frameWidth;
    introFrom_ = intro;
  }
  return introSection_;
}

std::string menuModel::View() const {
  const int frameWidth = clampFrameWidth(width);
  const int contentWidth = innerWidth(frameWidth);
  // Descriptions need room beside the frame; narrow terminals show labels only.
  const bool withDescriptions = frameWidth > 71;

  std::string body;
  if (!intro.empty()) {
    body = introSection(frameWidth);
    body += "\n\n";
  }
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) {
      body += '\n';
    }
    body += renderRow(i, withDescriptions, contentWidth);
  }
  return theme.renderFrame(width, title, subtitle, body, kMenuFooter);
}

Result<std::string> runMenuPrompt(int in, int out, const tuiTheme& theme, const std::string& title,
                                  const std::string& subtitle, const std::vector<std::string>& intro,
                                  const std::vector<menuOption>& options) {
  menuModel model(theme, title, subtitle, intro, options);
  if (auto run = runProgram(model, in, out); !run) {
    return fail(run.error());
  }
  if (model.cancel) {
    return fail(ErrCancelled);
  }
  return model.choice;
}

}  // namespace tarnwick::tui
