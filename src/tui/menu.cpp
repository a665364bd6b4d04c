#include "tui/menu.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "base/text.hpp"

namespace tarnwick::tui {

MenuModel::MenuModel(Theme theme_, std::string title_, std::string subtitle_, std::vector<std::string> intro_,
                     std::vector<MenuOption> options_)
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

const MenuModel::KeptFrame& MenuModel::keptFrame() const {
  if (kept_ && kept_->width == width && kept_->title == title && kept_->subtitle == subtitle &&
      kept_->intro == intro && kept_->theme == theme) {
    return *kept_;
  }
  KeptFrame kept{theme, width, title, subtitle, intro, "", std::nullopt, std::nullopt};
  const FrameParts frame(theme, width);
  auto top = frame.head(title, subtitle);
  if (!intro.empty()) {
    kept.introSection = theme.renderSection(clampFrameWidth(width), "Context", intro);
    const auto introLines = frame.body(kept.introSection);
    top = top && introLines ? std::optional(*top + *introLines) : std::nullopt;
  }
  kept.top = std::move(top);
  kept.foot = frame.foot(kMenuFooter);
  kept_ = std::move(kept);
  return *kept_;
}

std::string MenuModel::view() const {
  const int frameWidth = clampFrameWidth(width);
  const int contentWidth = innerWidth(frameWidth);
  // Descriptions need room beside the frame; narrow terminals show labels only.
  const bool withDescriptions = frameWidth > 71;
  const std::string rows = rowsBody(contentWidth, withDescriptions);
  const KeptFrame& kept = keptFrame();
  // The body is the intro, a blank line and the rows; a menu with neither has none.
  const bool noBody = intro.empty() && rows.empty();
  const auto body = noBody ? std::optional<std::string>("") : FrameParts(theme, width).body(rows);
  if (!kept.top || !body || !kept.foot) {
    const std::string introBody = intro.empty() ? "" : kept.introSection + "\n\n";
    return theme.renderFrame(width, title, subtitle, introBody + rows, kMenuFooter);
  }
  std::string screen;
  screen.reserve(kept.top->size() + body->size() + kept.foot->size());
  screen += *kept.top;
  screen += *body;
  screen += *kept.foot;
  screen.pop_back();  // the last line's "\n"
  return screen;
}

Result<std::string> runMenuPrompt(int in, int out, const Theme& theme, const std::string& title,
                                  const std::string& subtitle, const std::vector<std::string>& intro,
                                  const std::vector<MenuOption>& options) {
  MenuModel model(theme, title, subtitle, intro, options);
  const Result<void> run = runProgram(model, in, out);
  return dialogueAnswer(run, model.cancel, model.choice);
}

}  // namespace tarnwick::tui
