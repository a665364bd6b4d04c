#include "tui/theme.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tarnwick::tui {

namespace {

constexpr const char* kInk = "#ECE4D8";
constexpr const char* kDim = "#A49788";
constexpr const char* kPeach = "#F2D2B5";
constexpr const char* kRust = "#D9733F";
constexpr const char* kNight = "#161C20";
constexpr const char* kSlate = "#212A30";
constexpr const char* kRule = "#31414A";
constexpr const char* kEdge = "#5A6772";
constexpr const char* kRowEdge = "#2B363D";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

}  // namespace

Theme standardTheme() {
  const Style plain;
  Theme t;
  t.outer = plain.padding(1, 2, 1, 2).border(BorderKind::Rounded, Sides::all(), kEdge);
  t.headerBar = plain.foreground(kRule);
  t.badge = plain.foreground(kNight).background(kPeach).bold().padding(0, 1, 0, 1);
  t.chrome = plain.foreground(kDim);
  t.title = plain.foreground(kInk).bold();
  t.subtitle = plain.foreground(kDim);
  t.sectionTitle = plain.foreground(kPeach)
                       .bold()
                       .margin(0, 0, 1, 0)
                       .border(BorderKind::Normal, Sides::onlyBottom(), kRule);
  t.body = plain.foreground(kInk);
  t.muted = plain.foreground(kDim);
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
  return frameWidth <= 10 ? frameWidth : frameWidth - 6;
}

std::string Theme::renderFrame(int width, const std::string& titleText, const std::string& subtitleText,
                                  const std::string& bodyText, const std::string& footerText) const {
  const int frameWidth = clampFrameWidth(width);
  const int contentWidth = innerWidth(frameWidth);
  const int placeWidth = width > 0 ? width : frameWidth;

  const std::string headerLeft =
      joinHorizontal(VAlign::Top, {badge.render("TARNWICK"), "  ", chrome.render("share editor")});
  const std::string headerRule =
      headerBar.render(repeat("─", std::max(contentWidth - cellWidth(headerLeft) - 1, 0)));

  std::vector<std::string> sections;
  sections.reserve(5);
  sections.push_back(joinHorizontal(VAlign::Middle, {headerLeft, " ", headerRule}));
  sections.push_back(title.width(contentWidth).render(visibleLines(titleText)));
  if (!subtitleText.empty()) {
    sections.push_back(subtitle.width(contentWidth).render(visibleLines(subtitleText)));
  }
  if (!bodyText.empty()) {
    sections.push_back(bodyText);
  }
  if (!footerText.empty()) {
    sections.push_back(footer.width(contentWidth).render(visibleLines(footerText)));
  }
  const std::string box = outer.width(frameWidth).render(join(sections, "\n\n"));
  return placeHorizontal(placeWidth, HAlign::Center, box);
}

std::string Theme::renderSection(int width, const std::string& titleText,
                                    const std::vector<std::string>& lines) const {
  if (lines.empty()) {
    return {};
  }
  const int contentWidth = innerWidth(clampFrameWidth(width));
  std::vector<std::string> blocks;
  blocks.reserve(lines.size() + 1);
  if (!titleText.empty()) {
    blocks.push_back(sectionTitle.width(contentWidth).render(visibleLines(titleText)));
  }
  const Style lineStyle = body.width(std::max(contentWidth - 2, 1));
  const Style lineBox = panel.width(contentWidth);
  for (const auto& line : lines) {
    blocks.push_back(lineBox.render(lineStyle.render(visibleLines(line))));
  }
  return join(blocks, "\n");
}

std::string Theme::renderMessage(int width, const std::string& kind, const std::string& text) const {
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
