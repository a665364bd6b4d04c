#include "tui/menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <type_traits>
#include <utility>

#include "base/text.hpp"
#include "tui/fit.hpp"
#include "tui/viewer.hpp"

namespace tarnwick::tui {

MenuModel::MenuModel(const Theme& theme_, std::string title_, std::string subtitle_,
                     std::vector<std::string> intro_, std::vector<MenuOption> options_)
    : theme(theme_),
      title(std::move(title_)),
      subtitle(std::move(subtitle_)),
      intro(std::move(intro_)),
      options(std::move(options_)) {}

namespace {
constexpr int kRefreshTick = 1;
}  // namespace

Cmd MenuModel::init() {
  return refreshEvery.count() > 0 ? Cmd::tick(refreshEvery, kRefreshTick) : Cmd::none();
}

Cmd MenuModel::update(const Msg& msg) {
  if (const auto* size = std::get_if<WindowSizeMsg>(&msg)) {
    width = size->width;
    height = size->height;
    return Cmd::none();
  }
  if (const auto* key = std::get_if<KeyMsg>(&msg)) {
    return filtering ? updateFilterKey(*key) : updateKey(*key);
  }
  if (const auto* tick = std::get_if<TickMsg>(&msg); tick && tick->tag == kRefreshTick) {
    if (filtering || refreshEvery.count() <= 0) {
      // What is being typed into the filter line is not thrown away.
      return refreshEvery.count() > 0 ? Cmd::tick(refreshEvery, kRefreshTick) : Cmd::none();
    }
    choice = refreshChoice;
    return Cmd::quit();
  }
  return Cmd::none();
}

int MenuModel::shownCount() const {
  return filtering ? static_cast<int>(matches_.size()) : static_cast<int>(options.size());
}

int MenuModel::shownIndex(int position) const {
  return filtering ? matches_[static_cast<std::size_t>(position)] : position;
}

int MenuModel::cursorPosition() const {
  if (!filtering) {
    return cursor;
  }
  const auto at = std::lower_bound(matches_.begin(), matches_.end(), cursor);
  return at != matches_.end() && *at == cursor ? static_cast<int>(at - matches_.begin()) : 0;
}

void MenuModel::moveTo(int position) {
  const int count = shownCount();
  if (count > 0) {
    cursor = shownIndex(std::clamp(position, 0, count - 1));
  }
}

void MenuModel::refilter() {
  const std::string needle = toLower(filter);
  matches_.clear();
  for (std::size_t i = 0; i < options.size(); ++i) {
    const MenuOption& option = options[i];
    if (toLower(option.label).find(needle) != std::string::npos ||
        toLower(option.description).find(needle) != std::string::npos) {
      matches_.push_back(static_cast<int>(i));
    }
  }
  // The cursor stays on its row while the filter keeps it.
  if (!std::binary_search(matches_.begin(), matches_.end(), cursor) && !matches_.empty()) {
    cursor = matches_.front();
  }
  top_ = 0;
}

namespace {

// The lines of a part of a frame, each ended by "\n".
int partLines(std::string_view part) {
  return static_cast<int>(countLineFeeds(part));
}

// A typed character, as opposed to a named key such as "enter" or "pgdown":
// one ASCII character that is not a control, or a UTF-8 sequence.
bool isTypedText(const std::string& key) {
  if (key.empty()) {
    return false;
  }
  const auto first = static_cast<unsigned char>(key[0]);
  return (key.size() == 1 && first >= 0x20 && first != 0x7f) || first >= 0x80;
}

// The last UTF-8 character of `text` removed.
void popCharacter(std::string& text) {
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((last & 0xC0) != 0x80) {
      return;
    }
  }
}

}  // namespace

Cmd MenuModel::updateFilterKey(const KeyMsg& msg) {
  const int count = shownCount();
  if (msg.paste) {
    filter += msg.key;
    refilter();
    return Cmd::none();
  }
  const std::string& key = msg.key;
  if (key == "esc") {
    filtering = false;
    filter.clear();
    matches_.clear();
    return Cmd::none();
  }
  if (key == "ctrl+c") {
    cancel = true;
    return Cmd::quit();
  }
  if (key == "enter") {
    if (count == 0) {
      return Cmd::none();
    }
    choice = options[static_cast<std::size_t>(cursor)].value;
    return Cmd::quit();
  }
  const int position = cursorPosition();
  if (key == "down" && count > 0) {
    moveTo((position + 1) % count);
  } else if (key == "up" && count > 0) {
    moveTo((position + count - 1) % count);
  } else if (key == "pgdown") {
    moveTo(position + page_);
  } else if (key == "pgup") {
    moveTo(position - page_);
  } else if (key == "home") {
    moveTo(0);
  } else if (key == "end") {
    moveTo(count - 1);
  } else if (key == "backspace") {
    popCharacter(filter);
    refilter();
  } else if (isTypedText(key)) {
    filter += key;
    refilter();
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
  if (key == "pgdown" || key == "pgup" || key == "home" || key == "end") {
    const int target = key == "pgdown" ? cursor + page_
                       : key == "pgup" ? cursor - page_
                       : key == "home" ? 0
                                       : rows - 1;
    moveTo(target);
    return Cmd::none();
  }
  if (key == "/" && scrolled_) {
    filtering = true;
    filter.clear();
    refilter();
    return Cmd::none();
  }
  if (key == "?" && introCut_) {
    readIntro = true;
    return Cmd::quit();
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
  for (const MenuOption& shortcut : shortcuts) {
    if (key == toLower(shortcut.key)) {
      choice = shortcut.value;
      return Cmd::quit();
    }
  }
  return Cmd::none();
}

std::string MenuModel::renderRow(std::size_t index, bool withDescription, int contentWidth,
                                 bool spaced) const {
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
  return (spaced ? rowStyle : rowStyle.margin(0, 0, 0, 0)).width(contentWidth).render(lines);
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
  // Made in place: a frame kept holds a whole theme, too large to copy about the stack.
  KeptFrame& kept = kept_.emplace(theme, width, title, subtitle, intro);
  const FrameParts frame(theme, width);
  auto top = frame.head(title, subtitle);
  if (!intro.empty()) {
    kept.introSection = theme.renderSection(clampFrameWidth(width), "Context", intro);
    const auto introLines = frame.body(kept.introSection);
    top = top && introLines ? std::optional(*top + *introLines) : std::nullopt;
  }
  kept.top = std::move(top);
  kept.foot = frame.foot(kMenuFooter);
  return kept;
}

std::string MenuModel::wholeView() const {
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

std::string MenuModel::view() const {
  scrolled_ = false;
  introCut_ = false;
  if (filtering || (height <= 0 && introMore == 0)) {
    return filtering ? fittedView() : wholeView();
  }
  // Every row takes two lines with its spacing, every intro line two, and the
  // frame more than twelve: a frame that cannot fit is not drawn whole first.
  const std::size_t lowest = 2 * options.size() + 2 * intro.size() + 12;
  if (introMore == 0 && lowest <= static_cast<std::size_t>(height)) {
    std::string whole = wholeView();
    if (lineCount(whole) <= height) {
      return whole;
    }
  }
  return fittedView();
}

std::string MenuModel::fittedView() const {
  const int frameWidth = clampFrameWidth(width);
  const int contentWidth = innerWidth(frameWidth);
  const bool wide = frameWidth > 71;
  const int sectionWidth = frameWidth;  // the intro's section clamps the width once more, as when drawn whole
  const auto compose = [&](const FrameParts& parts, const std::string& head, const std::string& block,
                           const std::string& foot) {
    const auto body = parts.body(block);
    if (!body) {
      return wholeView();
    }
    std::string screen = head + *body + foot;
    screen.pop_back();  // the last line's "\n"
    return screen;
  };

  // First the rows whole: in the full frame with a shortened intro, then in
  // the compact frame with spaced rows, then with tight ones. The intro says
  // what a question is about, so a level is taken only when it leaves a few
  // of its lines; the tight rows take any intro that fits.
  const int rows = static_cast<int>(options.size());
  struct Level {
    bool compact;
    bool spaced;
    std::size_t leastIntro;
  };
  const std::size_t fewLines = std::min<std::size_t>(intro.size(), 4);
  for (const Level level : {Level{false, true, fewLines}, Level{true, true, fewLines},
                            Level{true, false, fewLines}, Level{true, false, 1}}) {
    if (filtering) {
      break;
    }
    const FrameParts parts(theme, width, level.compact);
    const auto head = parts.head(title, subtitle);
    const auto foot = parts.foot(kMenuFooter);
    if (!head || !foot) {
      return wholeView();
    }
    const int budget = height - partLines(*head) - partLines(*foot) - (level.compact ? 0 : 1);
    if (rows * (level.spaced ? 2 : 1) > budget) {
      continue;
    }
    std::string rowsBlock;
    for (int i = 0; i < rows; ++i) {
      const bool described = wide && (level.spaced || i == cursor);
      rowsBlock += renderRow(static_cast<std::size_t>(i), described, contentWidth, level.spaced);
      rowsBlock += '\n';
    }
    if (!rowsBlock.empty()) {
      rowsBlock.pop_back();
    }
    const int rowLines = lineCount(rowsBlock);
    if (intro.empty()) {
      if (rowLines <= budget) {
        return compose(parts, *head, rowsBlock, *foot);
      }
      continue;
    }
    const int introBudget = budget - rowLines - 1;
    const FittedIntro shortened = fitIntro(theme, sectionWidth, intro, introMore, introNoun, level.compact,
                                           introBudget, intro.size(), kReadIntroHint);
    if (shortened.lines <= introBudget && shortened.shown >= level.leastIntro) {
      introCut_ = shortened.shown < intro.size();
      return compose(parts, *head, shortened.block + "\n\n" + rowsBlock, *foot);
    }
  }

  // The rows scroll: the compact frame, the intro's first line, the rows in a viewport.
  const FrameParts parts(theme, width, true);
  const auto head = parts.head(title, subtitle);
  const auto foot = parts.foot(filtering ? kFilterFooter : kScrollingMenuFooter);
  if (!head || !foot) {
    return wholeView();
  }
  const int budget = height - partLines(*head) - partLines(*foot);
  const int filterLines = filtering ? 1 : 0;
  const int leastRows = 2 + std::min(shownCount(), 3);  // the two marks and a few rows
  std::string block;
  int used = 0;
  if (!intro.empty()) {
    const int introBudget = budget - leastRows - filterLines - 1;
    const FittedIntro shortened =
        fitIntro(theme, sectionWidth, intro, introMore, introNoun, true, introBudget, 1, kReadIntroHint);
    if (shortened.lines <= introBudget) {
      block = shortened.block + "\n\n";
      used = shortened.lines + 1;
      introCut_ = shortened.shown < intro.size();
    } else {
      introCut_ = true;  // not one line of it fits
    }
  }
  if (filtering) {
    const std::string line =
        theme.inputLabel.render("Filter: ") + theme.body.render(visibleLines(filter)) + "█" +
        theme.muted.render(fmt::format("  {} of {} rows", matches_.size(), options.size()));
    const std::string filterLine = Style().width(contentWidth).render(line);
    block += filterLine + "\n";
    used += lineCount(filterLine);
  }
  block += rowsView(contentWidth, budget - used, wide);
  return compose(parts, *head, block, *foot);
}

std::string MenuModel::rowsView(int contentWidth, int budget, bool withDescriptions) const {
  scrolled_ = true;
  const int count = shownCount();
  if (count == 0) {
    top_ = 0;
    return theme.muted.width(contentWidth).render(filtering ? "No rows match the filter." : "No rows.");
  }
  const int rowBudget = std::max(budget - 2, 1);  // a line for each mark
  const int position = cursorPosition();
  const auto rowAt = [&](int p) {
    const int index = shownIndex(p);
    return renderRow(static_cast<std::size_t>(index), withDescriptions && index == cursor, contentWidth,
                     false);
  };
  top_ = std::clamp(top_, 0, count - 1);
  if (position < top_) {
    top_ = position;
  }
  // The cursor row and the rows above it back to the top of the viewport; the
  // viewport moves down when they do not fit.
  std::deque<std::string> shown;
  int usedLines = 0;
  int first = position;
  for (int p = position; p >= top_; --p) {
    std::string row = rowAt(p);
    const int lines = lineCount(row);
    if (p != position && usedLines + lines > rowBudget) {
      break;
    }
    usedLines += lines;
    shown.push_front(std::move(row));
    first = p;
  }
  top_ = first;
  int last = position;
  for (int p = position + 1; p < count; ++p) {
    std::string row = rowAt(p);
    const int lines = lineCount(row);
    if (usedLines + lines > rowBudget) {
      break;
    }
    usedLines += lines;
    shown.push_back(std::move(row));
    last = p;
  }
  // At the end of the list, rows above fill what is left.
  while (last == count - 1 && top_ > 0) {
    std::string row = rowAt(top_ - 1);
    const int lines = lineCount(row);
    if (usedLines + lines > rowBudget) {
      break;
    }
    usedLines += lines;
    shown.push_front(std::move(row));
    --top_;
  }
  page_ = std::max(last - top_, 1);

  const auto mark = [&](int hidden, const char* arrow, const char* where) {
    return hidden > 0 ? theme.muted.render(fmt::format("{} {} more {} {}", arrow, hidden,
                                                       hidden == 1 ? "row" : "rows", where))
                      : std::string();
  };
  std::string text = mark(top_, "↑", "above");
  for (const std::string& row : shown) {
    text += '\n';
    text += row;
  }
  text += '\n';
  text += mark(count - 1 - last, "↓", "below");
  return text;
}

std::string oneRow(std::string_view text) {
  // A label's lines end in blanks as often as not ("this system. \nInstall
  // ..."): each is trimmed where the lines meet, and one blank joins them.
  std::vector<std::string> parts;
  for (std::string_view line : splitLines(text)) {
    if (std::string_view part = trimView(line); !part.empty()) {
      parts.emplace_back(part);
    }
  }
  return join(parts, " ");
}

namespace {

// The intro read whole in the viewer, for a menu whose screen cut it short;
// the menu then comes back with the cursor where it was.
Result<void> readIntroWhole(int in, int out, const MenuModel& model) {
  std::vector<std::string> lines = model.intro;
  if (model.introMore > 0) {
    lines.push_back(fmt::format("… {} more {}", model.introMore, model.introNoun));
  }
  // A question has no title of its own: the question, on one row, is the viewer's title.
  if (model.title.empty()) {
    return runViewer(in, out, model.theme, oneRow(model.subtitle), "", lines);
  }
  return runViewer(in, out, model.theme, model.title, model.subtitle, lines);
}

}  // namespace

Result<std::string> runMenuPrompt(int in, int out, const Theme& theme, const std::string& title,
                                  const std::string& subtitle, const std::vector<std::string>& intro,
                                  const std::vector<MenuOption>& options, const std::string& introNoun,
                                  std::size_t introMore, const std::vector<MenuOption>& shortcuts) {
  int cursor = 0;
  for (;;) {
    MenuModel model(theme, title, subtitle, intro, options);
    model.introNoun = introNoun;
    model.introMore = introMore;
    model.shortcuts = shortcuts;
    model.cursor = cursor;
    const Result<void> run = runProgram(model, in, out);
    if (run && model.readIntro) {
      TRY(readIntroWhole(in, out, model));
      cursor = model.cursor;
      continue;
    }
    return dialogueAnswer(run, model.cancel, model.choice);
  }
}

Result<std::string> runLiveMenuPrompt(int in, int out, const Theme& theme, const std::string& title,
                                      const std::string& subtitle, const std::vector<std::string>& intro,
                                      const std::vector<MenuOption>& options, int& cursor,
                                      std::chrono::milliseconds refreshEvery,
                                      const std::string& refreshChoice) {
  for (;;) {
    MenuModel model(theme, title, subtitle, intro, options);
    model.cursor = options.empty() ? 0 : std::clamp(cursor, 0, static_cast<int>(options.size()) - 1);
    model.refreshEvery = refreshEvery;
    model.refreshChoice = refreshChoice;
    const Result<void> run = runProgram(model, in, out);
    cursor = model.cursor;
    if (run && model.readIntro) {
      TRY(readIntroWhole(in, out, model));
      continue;
    }
    return dialogueAnswer(run, model.cancel, model.choice);
  }
}

}  // namespace tarnwick::tui
