/*
 * Builds the standard theme from a fixed palette and draws framed screens in two ways: whole with
 * renderFrame, or in parts with FrameParts, whose head, body and foot join into the same frame.
 * Both paths use headSections and footSection, so their output matches. Every renderer takes its
 * frame width from clampFrameWidth and its text width from innerWidth, so sections and messages
 * line up with the frame's content column.
 */
#include "tui/theme.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tarnwick::tui {

namespace {

// The palette the styles share, as hex colour strings passed to foreground, background and border.
constexpr const char* kInk = "#ECE4D8";
constexpr const char* kDim = "#A49788";
constexpr const char* kPeach = "#F2D2B5";
constexpr const char* kRust = "#D9733F";
constexpr const char* kNight = "#161C20";
constexpr const char* kSlate = "#212A30";
constexpr const char* kRule = "#31414A";
constexpr const char* kEdge = "#5A6772";
constexpr const char* kRowEdge = "#2B363D";

}  // namespace

Theme standardTheme(ColorProfile profile) {
  const Style plain(profile);
  Theme t;
  t.profile = profile;
  // Two columns of padding and one border cell on each side make the 6 cells that innerWidth takes
  // off the frame width.
  t.outer = plain.padding(1, 2, 1, 2).border(BorderKind::Rounded, Sides::all(), kEdge);
  t.headerBar = plain.foreground(kRule);
  t.badge = plain.foreground(kNight).background(kPeach).bold().padding(0, 1, 0, 1);
  t.chrome = plain.foreground(kDim);
  t.title = plain.foreground(kInk).bold();
  t.subtitle = plain.foreground(kDim);
  // The bottom rule and the bottom margin give the heading its rule and the blank line under it.
  t.sectionTitle = plain.foreground(kPeach)
                       .bold()
                       .margin(0, 0, 1, 0)
                       .border(BorderKind::Normal, Sides::onlyBottom(), kRule);
  t.body = plain.foreground(kInk);
  t.muted = plain.foreground(kDim);
  // The top rule, with a margin above it and padding below it, sets the footer apart; footSection
  // strips the margin and padding in a compact frame.
  t.footer = plain.foreground(kDim)
                 .padding(1, 0, 0, 0)
                 .margin(1, 0, 0, 0)
                 .border(BorderKind::Normal, Sides::onlyTop(), kRule);
  t.panel = plain.padding(0, 0, 0, 1).margin(0, 0, 1, 0).border(BorderKind::Normal, Sides::onlyLeft(), kRule);
  t.panelAccent =
      plain.padding(0, 0, 0, 1).margin(0, 0, 1, 0).border(BorderKind::Thick, Sides::onlyLeft(), kRust);
  t.row =
      plain.padding(0, 1, 0, 1).margin(0, 0, 1, 0).border(BorderKind::Normal, Sides::onlyLeft(), kRowEdge);
  t.rowSelected = plain.background(kNight)
                      .padding(0, 1, 0, 1)
                      .margin(0, 0, 1, 0)
                      .border(BorderKind::Thick, Sides::onlyLeft(), kRust);
  t.rowNumber = plain.foreground(kDim);
  t.rowNumberOn = plain.foreground(kPeach).bold();
  t.rowKey = plain.foreground(kRust).background(kSlate).bold().padding(0, 1, 0, 1);
  t.rowKeySelected = plain.foreground(kPeach).background(kRowEdge).bold().padding(0, 1, 0, 1);
  t.rowTitle = plain.foreground(kInk).bold();
  t.rowTitleOn = plain.foreground(kInk).bold();
  t.rowHint = plain.foreground(kDim);
  t.rowHintActive = plain.foreground(kInk);
  t.statusInfo = plain.foreground("#86B7C6").bold();
  t.statusWarn = plain.foreground("#D8AB63").bold();
  t.statusSuccess = plain.foreground("#91B57F").bold();
  t.inputLabel = plain.foreground(kPeach).bold();
  t.inputBox = plain.background(kSlate).padding(0, 1, 0, 1).border(BorderKind::Rounded, Sides::all(), kEdge);
  return t;
}

// Examples: 0 gives 84, 40 gives 40, 80 gives 78 and 120 gives 92.
int clampFrameWidth(int windowWidth) {
  if (windowWidth <= 0) {
    return 84;
  }
  if (windowWidth <= 44) {
    return windowWidth;
  }
  if (windowWidth <= 92) {
    return windowWidth - 2;
  }
  return 92;
}

int innerWidth(int frameWidth) {
  // Examples: a frame of 78 gives 72, while a frame of 8 stays 8 because it has no room for the
  // border and padding.
  return frameWidth <= 10 ? frameWidth : frameWidth - 6;
}

namespace {

// The sections of a screen above its body: the header, the title and the
// subtitle (if any).
std::vector<std::string> headSections(const Theme& theme, int contentWidth, const std::string& titleText,
                                      const std::string& subtitleText) {
  // The rule fills the content width left after the badge, its label and one separating space.
  // std::max keeps the repeat count from going negative on narrow widths.
  const std::string headerLeft = joinHorizontal(
      VAlign::Top, {theme.badge.render("TARNWICK"), "  ", theme.chrome.render("share editor")});
  const std::string headerRule =
      theme.headerBar.render(repeat("─", std::max(contentWidth - cellWidth(headerLeft) - 1, 0)));

  std::vector<std::string> sections;
  // Five slots: header, title, subtitle and the body and footer that renderFrame adds.
  sections.reserve(5);
  sections.push_back(joinHorizontal(VAlign::Middle, {headerLeft, " ", headerRule}));
  sections.push_back(theme.title.width(contentWidth).render(visibleLines(titleText)));
  if (!subtitleText.empty()) {
    sections.push_back(theme.subtitle.width(contentWidth).render(visibleLines(subtitleText)));
  }
  return sections;
}

std::string footSection(const Theme& theme, int contentWidth, const std::string& footerText,
                        bool compact = false) {
  // A compact footer keeps only its rule and sits directly under the body.
  const Style style = compact ? theme.footer.padding(0, 0, 0, 0).margin(0, 0, 0, 0) : theme.footer;
  return style.width(contentWidth).render(visibleLines(footerText));
}

}  // namespace

std::string Theme::renderFrame(int width, const std::string& titleText, const std::string& subtitleText,
                               const std::string& bodyText, const std::string& footerText) const {
  const int frameWidth = clampFrameWidth(width);
  const int contentWidth = innerWidth(frameWidth);
  // With an unknown width the frame is centred in its own width, which adds no margin.
  const int placeWidth = width > 0 ? width : frameWidth;

  std::vector<std::string> sections = headSections(*this, contentWidth, titleText, subtitleText);
  if (!bodyText.empty()) {
    sections.push_back(bodyText);
  }
  if (!footerText.empty()) {
    sections.push_back(footSection(*this, contentWidth, footerText));
  }
  // Sections are separated by one blank line; FrameParts reproduces this with its blank lines.
  const std::string box = outer.width(frameWidth).render(join(sections, "\n\n"));
  return placeHorizontal(placeWidth, HAlign::Center, box);
}

namespace {

// The frame's box with margins that centre it in `placeWidth` columns, as
// placeHorizontal centres the whole frame: every line of the box is as wide
// as the box, so each part is placed as the whole frame would be, with no
// copy of its lines. An odd spare column goes to the right.
Style centredBox(const Style& box, int placeWidth) {
  const Spacing margin = box.marginSpacing();
  // Border sides add cells only when a border kind is set.
  const Sides sides = box.borderKind() != BorderKind::None ? box.borderSides() : Sides{};
  const int left = std::max(margin.left, 0);
  const int right = std::max(margin.right, 0);
  // The full width of one rendered line, margins included, which is compared against the place
  // width.
  const int lineWidth = left + (sides.left ? 1 : 0) + box.widthCells() + (sides.right ? 1 : 0) + right;
  const int gap = placeWidth - lineWidth;
  if (gap <= 0) {
    return box;
  }
  // The spare columns are split with the odd one on the right. Example: a gap of 5 adds 2 to the
  // left margin and 3 to the right.
  return box.margin(margin.top, right + gap - gap / 2, margin.bottom, left + gap / 2);
}

}  // namespace

// The widths follow the same rules as renderFrame. The compact box drops only the top and bottom
// padding, so the 6 cells of innerWidth still hold. theme_ is a reference, so the Theme must
// outlive this object.
FrameParts::FrameParts(const Theme& theme, int width, bool compact)
    : theme_(theme),
      frameWidth_(clampFrameWidth(width)),
      contentWidth_(innerWidth(frameWidth_)),
      compact_(compact),
      box_(centredBox((compact ? theme.outer.padding(0, 2, 0, 2) : theme.outer).width(frameWidth_),
                      width > 0 ? width : frameWidth_)) {}

std::optional<std::string> FrameParts::head(const std::string& title, const std::string& subtitle) const {
  // Any line too wide for the box makes renderLines give nothing, and that nothing is passed on to
  // the caller.
  auto lines =
      box_.renderLines(join(headSections(theme_, contentWidth_, title, subtitle), compact_ ? "\n" : "\n\n"));
  if (!lines) {
    return std::nullopt;
  }
  return box_.renderTop() + *lines;
}

std::optional<std::string> FrameParts::body(std::string_view block) const {
  // Without a compact frame, a blank box line comes first and stands for the "\n\n" that
  // renderFrame puts between sections.
  if (compact_) {
    return box_.renderLines(block);
  }
  auto blank = box_.renderLines("");
  auto lines = box_.renderLines(block);
  if (!blank || !lines) {
    return std::nullopt;
  }
  return *blank + *lines;
}

std::optional<std::string> FrameParts::foot(const std::string& footer) const {
  std::string lines;
  // An empty footer adds no lines, only the bottom edge, just as renderFrame skips an empty
  // footer.
  if (!footer.empty() && compact_) {
    auto text = box_.renderLines(footSection(theme_, contentWidth_, footer, true));
    if (!text) {
      return std::nullopt;
    }
    lines = *text;
  } else if (!footer.empty()) {
    auto blank = box_.renderLines("");
    auto text = box_.renderLines(footSection(theme_, contentWidth_, footer));
    if (!blank || !text) {
      return std::nullopt;
    }
    lines = *blank + *text;
  }
  // The bottom edge is added in every case, so foot always closes the frame.
  return lines + box_.renderBottom();
}

std::string Theme::renderSection(int width, const std::string& titleText,
                                 const std::vector<std::string>& lines) const {
  // With no lines the title is dropped as well.
  if (lines.empty()) {
    return {};
  }
  std::vector<std::string> blocks;
  blocks.reserve(lines.size() + 1);
  if (!titleText.empty()) {
    blocks.push_back(renderSectionTitle(width, titleText));
  }
  // The lines are joined by single newlines; the gaps between them come from the margins of the
  // section title and the panel.
  for (const auto& line : lines) {
    blocks.push_back(renderSectionLine(width, line));
  }
  return join(blocks, "\n");
}

std::string Theme::renderSectionTitle(int width, const std::string& titleText) const {
  return sectionTitle.width(innerWidth(clampFrameWidth(width))).render(visibleLines(titleText));
}

std::string Theme::renderSectionLine(int width, const std::string& line, bool tight) const {
  const int contentWidth = innerWidth(clampFrameWidth(width));
  // Zeroing the margin drops the blank line that the panel style adds below each line.
  const Style lineBox = tight ? panel.margin(0, 0, 0, 0) : panel;
  return lineBox.width(contentWidth)
      .render(body.width(std::max(contentWidth - 2, 1)).render(visibleLines(line)));
}

std::string Theme::renderMessage(int width, const std::string& kind, const std::string& text) const {
  // Any kind other than "warn" or "success" uses the info style; the label is the kind in upper
  // case.
  const Style* label = &statusInfo;
  if (kind == "warn") {
    label = &statusWarn;
  } else if (kind == "success") {
    label = &statusSuccess;
  }
  const std::string line =
      label->render(visibleLines(toUpper(kind))) + "  " + body.render(visibleLines(text));
  return panel.width(innerWidth(clampFrameWidth(width))).render(line);
}

}  // namespace tarnwick::tui
