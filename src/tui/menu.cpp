#include "tui/menu.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "base/text.hpp"

namespace tarnwick::tui {

MenuModel::MenuModel(Theme theme_, std::string title_, std::string subtitle_,
                     std::vector<std::string> intro_, std::vector<MenuOption> options_)
    : theme(std::move(theme_)),
      title(std::move(title_)),
      subtitle(std::move(subtitle_)),
      intro(std::move(intro_)),
      options(std::move(options_)) {}

Cmd MenuModel::init() {
  return Cmd::none();
}

Cmd MenuModel::update(const Msg& msg) {
  if (const auto* size = std::get_if<WindowSizeMsg>(&msg)) {
    width = size->width;
    return Cmd::none();
  }
  if (const auto* key = std::get_if<KeyMsg>(&msg)) {
    return updateKey(*key);
  }
  return Cmd::none();
}

Cmd MenuModel::updateKey(const KeyMsg& msg) {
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
    choice = options[static_cast<std::size_t>(cursor)].value;
    return Cmd::quit();
  }
  for (int i = 0; i < rows; ++i) {
    const MenuOption& option = options[static_cast<std::size_t>(i)];
    if (key == toLower(option.key) || key == std::to_string(i + 1)) {
      cursor = i;
      choice = option.value;
      return Cmd::quit();
    }
  }
  return Cmd::none();
}

std::string MenuModel::renderRow(std::size_t index, bool withDescription, int contentWidth) const {
  const bool on = static_cast<int>(index) == cursor;
  const MenuOption& option = options[index];
  const std::string prefix =
      on ? theme.rowNumberOn.render(">>") : theme.rowNumber.render(fmt::format("{:02d}", index + 1));
  const Style& keyStyle = on ? theme.rowKeySelected : theme.rowKey;
  const Style& titleStyle = on ? theme.rowTitleOn : theme.rowTitle;
  std::string lines =
      joinHorizontal(VAlign::Middle, {prefix, "  ", keyStyle.render(visibleLines(toUpper(option.key))), "  ",
                                      titleStyle.render(visibleLines(option.label))});
  if (withDescription && !option.description.empty()) {
    const Style& hintStyle = on ? theme.rowHintActive : theme.rowHint;
    lines += '\n';
    lines += hintStyle.render(visibleLines(option.description));
  }
  const Style& rowStyle = on ? theme.rowSelected : theme.row;
  return rowStyle.width(contentWidth).render(lines);
}

std::string MenuModel::rowsBody(int contentWidth, bool withDescriptions) const {
  std::string body;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) {
      body += '\n';
    }
    body += renderRow(i, withDescriptions, contentWidth);
  }
  return body;
}

const std::optional<MenuModel::IntroFrame>& MenuModel::introFrame() const {
  if (introFrame_ && introFrame_->profile == colorProfile() && introFrame_->width == width &&
      introFrame_->title == title && introFrame_->subtitle == subtitle && introFrame_->intro == intro) {
    return introFrame_;
  }
  // The frame's lines are drawn one by one at a fixed width, so the frame of
  // the intro alone and the frame of the rows alone share their head and can
  // be joined after it. A one-line probe body shows where the body starts and
  // how many lines close the frame after it.
  constexpr std::string_view kProbe = "\x1f";
  const std::string probe = theme.renderFrame(width, title, subtitle, std::string(kProbe), "");
  const auto probeLines = blockLines(probe);
  std::size_t probeAt = 0;
  while (probeAt < probeLines.size() && probeLines[probeAt].find(kProbe) == std::string_view::npos) {
    ++probeAt;
  }
  if (probeAt == 0 || probeAt >= probeLines.size()) {
    introFrame_.reset();  // no body line to join at: the frame is drawn whole
    return introFrame_;
  }
  const std::size_t tail = probeLines.size() - probeAt - 1;

  const int frameWidth = clampFrameWidth(width);
  const std::string framed =
      theme.renderFrame(width, title, subtitle, theme.renderSection(frameWidth, "Context", intro), "");
  const auto lines = blockLines(framed);
  IntroFrame cached{colorProfile(), width, title, subtitle, intro, "", probeAt - 1};
  for (std::size_t i = 0; i + tail < lines.size(); ++i) {
    cached.top.append(lines[i]);
    cached.top += '\n';
  }
  introFrame_ = std::move(cached);
  return introFrame_;
}

std::string MenuModel::view() const {
  const int frameWidth = clampFrameWidth(width);
  const int contentWidth = innerWidth(frameWidth);
  // Descriptions need room beside the frame; narrow terminals show labels only.
  const bool withDescriptions = frameWidth > 71;
  const std::string rows = rowsBody(contentWidth, withDescriptions);
  const IntroFrame* top = nullptr;
  if (!intro.empty() && !rows.empty() && introFrame()) {
    top = &*introFrame_;
  }
  if (top == nullptr) {
    std::string body = intro.empty() ? "" : theme.renderSection(frameWidth, "Context", intro) + "\n\n";
    return theme.renderFrame(width, title, subtitle, body + rows, kMenuFooter);
  }
  // The intro's frame, then the rows' frame from the blank line before its body on.
  const std::string framedRows = theme.renderFrame(width, title, subtitle, rows, kMenuFooter);
  std::size_t at = 0;
  for (std::size_t line = 0; line < top->headLines; ++line) {
    at = framedRows.find('\n', at) + 1;
  }
  return top->top + framedRows.substr(at);
}

Result<std::string> runMenuPrompt(int in, int out, const Theme& theme, const std::string& title,
                                  const std::string& subtitle, const std::vector<std::string>& intro,
                                  const std::vector<MenuOption>& options) {
  MenuModel model(theme, title, subtitle, intro, options);
  if (auto run = runProgram(model, in, out); !run) {
    return fail(run.error());
  }
  if (model.cancel) {
    return fail(kCancelled);
  }
  return model.choice;
}

}  // namespace tarnwick::tui
