#include "app/app.hpp"

#include "base/text.hpp"
#include "tui/textprompt.hpp"

namespace tarnwick {

namespace {

// Plain lines may carry names and paths from files that other people wrote:
// control characters are shown as placeholders, line feeds are kept.
std::string visibleOutput(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out += visibleText(text.substr(start));
      break;
    }
    out += visibleText(text.substr(start, nl - start));
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace

void App::println(std::string_view line) {
  writer.write(visibleOutput(line));
  writer.write("\n");
}

void App::writeFormatted(std::string_view text) { writer.write(visibleOutput(text)); }

void App::flush() { writer.flush(); }

Result<std::string> App::chooseMenu(const std::string& title, const std::string& subtitle,
                                    const std::vector<std::string>& intro,
                                    const std::vector<tui::MenuOption>& options) {
  flush();
  auto choice = tui::runMenuPrompt(input, output, theme, title, subtitle, intro, options);
  flush();
  return choice;
}

Result<bool> App::confirm(const std::string& label, bool defaultYes) {
  const tui::MenuOption yes{"y", "yes", "Yes", ""};
  const tui::MenuOption no{"n", "no", "No", ""};
  std::vector<tui::MenuOption> rows = defaultYes ? std::vector{yes, no} : std::vector{no, yes};
  auto choice = chooseMenu("", label, {}, rows);
  if (!choice) {
    return fail(choice.error());
  }
  if (*choice == "yes") {
    return true;
  }
  if (*choice == "no") {
    return false;
  }
  return defaultYes;
}

Result<std::string> App::promptDefault(const std::string& label, const std::string& defaultValue) {
  flush();
  return tui::runTextPrompt(input, output, theme, "Enter A Value", "Field-by-field configuration", label,
                            defaultValue, false);
}

Result<std::string> App::promptSecret(const std::string& label, const std::string& defaultValue) {
  flush();
  return tui::runTextPrompt(input, output, theme, "Enter A Value", "Field-by-field configuration", label,
                            defaultValue, true);
}

void App::showPanel(const std::string& title, const std::string& subtitle, const std::vector<std::string>& lines) {
  std::string body = theme.renderSection(84, "", lines);
  writer.write(theme.renderFrame(84, title, subtitle, body, ""));
  writer.write("\n");
  flush();
}

void App::showMessage(const std::string& kind, const std::string& message) {
  std::string body = theme.renderMessage(84, kind, message);
  writer.write(theme.renderFrame(84, "Status", "", body, ""));
  writer.write("\n");
  flush();
}

Result<std::string> App::chooseStartupWorkflow() {
  return chooseMenu("Choose A Workflow", "", {},
                    {
                        {"s", "server", "configure server shares", ""},
                        {"c", "client", "configure client mounts", ""},
                        {"q", "quit", "Quit", ""},
                    });
}

Result<void> App::run() {
  for (;;) {
    auto choice = chooseStartupWorkflow();
    if (!choice) {
      return fail(choice.error());
    }
    if (*choice == "quit") {
      return {};
    }
    if (*choice == "server") {
      return runServerWorkflow(*this);
    }
    if (*choice == "client") {
      return setupClientMount(*this);
    }
  }
}

}  // namespace tarnwick
