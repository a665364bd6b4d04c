/*
 * Carries the application's terminal plumbing: plain output goes through a BufferedWriter that
 * reaches its sink only on flush or when the 4096-byte buffer would overflow, and each printed
 * text is also split into lines kept for the next dialogue. Each dialogue method flushes the
 * writer, takes those kept lines as context, and passes input, output and the theme to a tui
 * prompt. Programs are run through a FlushingRunner that wraps the configured runner and flushes
 * before every call. Task results are kept in an optional list from collectResults() until
 * takeResults().
 */
#include "app/app.hpp"

#include <cstdlib>
#include <utility>

#include "base/file.hpp"
#include "base/text.hpp"
#include "tui/color.hpp"
#include "tui/textprompt.hpp"
#include "tui/viewer.hpp"

namespace tarnwick {

namespace {

// Plain lines may carry names and paths from files that other people wrote:
// control characters are shown as placeholders, line feeds are kept.
std::string visibleOutput(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Line feeds go back only between lines, never after the last one, so a trailing line break
  // survives only if splitLines yields an empty last line for it.
  bool first = true;
  for (std::string_view line : splitLines(text)) {
    if (!first) {
      out += '\n';
    }
    first = false;
    out += visibleText(line);
  }
  return out;
}

}  // namespace

BufferedWriter::BufferedWriter(int fd)
    // A failed write of plain output is ignored.
    : sink_([fd](std::string_view text) { (void)writeAll(fd, text); }) {}

BufferedWriter::BufferedWriter(Sink sink) : sink_(std::move(sink)) {}

// A text that would overflow the buffer first flushes it; one of kSize bytes or more then goes
// straight to the sink. With 4000 bytes buffered, 200 more flush the 4000 and buffer the 200; 5000
// more flush and are written at once; a total of exactly 4096 stays buffered.
void BufferedWriter::write(std::string_view text) {
  if (buffer_.size() + text.size() > kSize) {
    flush();
    if (text.size() >= kSize) {
      sink_(text);
      return;
    }
  }
  buffer_.append(text);
}

void BufferedWriter::flush() {
  if (!buffer_.empty()) {
    sink_(buffer_);
    buffer_.clear();
  }
}

namespace {

// Flushes the App's plain output before a program takes over the terminal,
// so that what was printed stays above what the program prints.
class FlushingRunner : public CommandRunner {
 public:
  // The writer is held by reference, so it must outlive the runner; in App both are members and
  // writer_ is declared before runner_.
  FlushingRunner(std::shared_ptr<CommandRunner> inner, BufferedWriter& writer)
      : inner_(std::move(inner)), writer_(writer) {}
  Result<void> run(const std::string& name, const std::vector<std::string>& args) override {
    writer_.flush();
    return inner_->run(name, args);
  }
  Result<std::string> output(const std::string& name, const std::vector<std::string>& args) override {
    writer_.flush();
    return inner_->output(name, args);
  }
  Result<void> runWithInput(const std::string& name, const std::vector<std::string>& args,
                            std::string_view input) override {
    writer_.flush();
    return inner_->runWithInput(name, args, input);
  }
  Result<std::string> outputWithInput(const std::string& name, const std::vector<std::string>& args,
                                      std::string_view input) override {
    writer_.flush();
    return inner_->outputWithInput(name, args, input);
  }
  Result<void> runCapturingError(const std::string& name, const std::vector<std::string>& args,
                                 std::string& standardError) override {
    writer_.flush();
    return inner_->runCapturingError(name, args, standardError);
  }

 private:
  std::shared_ptr<CommandRunner> inner_;
  BufferedWriter& writer_;
};

// A non-empty sink wins over the output descriptor.
BufferedWriter writerFor(const Streams& streams) {
  return streams.sink ? BufferedWriter(streams.sink) : BufferedWriter(streams.output);
}

}  // namespace

Services realServices() {
  return Services{
      .users = std::make_shared<RealUserManager>(),
      .runner = std::make_shared<OSCommandRunner>(),
      .lookPath = execLookPath,
      .isRoot = effectiveUserIsRoot,
  };
}

// Members are initialised in declaration order, not the order listed; theme_ reads output_, which
// is declared before it.
App::App(Paths paths, Services services, Streams streams)
    : configPath(std::move(paths.config)),
      fstabPath(std::move(paths.fstab)),
      passwdPath(std::move(paths.passwd)),
      systemdMarker(std::move(paths.systemdMarker)),
      mountInfoPath(std::move(paths.mountInfo)),
      cacheDir(std::move(paths.cache)),
      services_(std::move(services)),
      input_(streams.input),
      output_(streams.output),
      writer_(writerFor(streams)),
      // The profile is detected once, for the descriptor the dialogues draw on.
      theme_(tui::standardTheme(tui::outputColorProfile(output_))) {
  // A missing service is a mistake in the wiring, not a condition to handle.
  if (!services_.users || !services_.runner || !services_.lookPath || !services_.isRoot) {
    std::abort();
  }
  // Built after the check, so the wrapped runner is never null; runner() hands out this wrapper,
  // not services_.runner.
  runner_ = std::make_unique<FlushingRunner>(services_.runner, writer_);
}

// The writer gets the placeholder form; remember gets the raw text, and the separate "\n" ends the
// line so it enters the context at once.
void App::println(std::string_view line) {
  writer_.write(visibleOutput(line));
  writer_.write("\n");
  remember(line);
  remember("\n");
}

void App::writeFormatted(std::string_view text) {
  writer_.write(visibleOutput(text));
  remember(text);
}

// Only complete lines leave partialLine_, trimmed of trailing spaces and carriage returns and
// dropped if then empty. With partialLine_ "a" and text "b \nc", the context gains "ab" and
// partialLine_ becomes "c".
void App::remember(std::string_view text) {
  partialLine_ += text;
  std::size_t start = 0;
  for (std::size_t end = partialLine_.find('\n'); end != std::string::npos;
       start = end + 1, end = partialLine_.find('\n', start)) {
    std::string_view line(partialLine_.data() + start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      context_.emplace_back(line);
    }
  }
  partialLine_.erase(0, start);
}

// An unterminated tail is ended first so it is not lost; the context is emptied as it is returned.
std::vector<std::string> App::takeContext() {
  if (!partialLine_.empty()) {
    remember("\n");
  }
  return std::exchange(context_, {});
}

void App::flush() {
  writer_.flush();
}

// A second call starts an empty list, discarding lines kept so far.
void App::collectResults() {
  results_.emplace();
}

void App::printResult(std::string_view line) {
  println(line);
  keepResult(line);
}

void App::keepResult(std::string_view line) {
  if (results_) {
    results_->emplace_back(line);
  }
}

// Without collectResults() this returns an empty list; either way collecting stops.
std::vector<std::string> App::takeResults() {
  std::vector<std::string> taken = results_ ? std::move(*results_) : std::vector<std::string>{};
  results_.reset();
  return taken;
}

Result<std::string> App::chooseMenu(const std::string& title, const std::string& subtitle,
                                    const std::vector<std::string>& intro,
                                    const std::vector<tui::MenuOption>& options, const std::string& introNoun,
                                    std::size_t introMore, const std::vector<tui::MenuOption>& shortcuts) {
  // Flushing before the dialogue puts printed text on the screen, and into the context, before the
  // menu draws; flushing after sends what the prompt left.
  flush();
  std::vector<std::string> shown = takeContext();
  // With printed lines before its own, the intro's hidden lines are not all of one kind.
  const std::string noun = shown.empty() ? introNoun : "lines";
  shown.insert(shown.end(), intro.begin(), intro.end());
  auto choice = tui::runMenuPrompt(input_, output_, theme_, title, subtitle, shown, options, noun, introMore,
                                   shortcuts);
  flush();
  return choice;
}

Result<std::string> App::chooseLiveMenu(const std::string& title, const std::string& subtitle,
                                        const std::vector<tui::MenuOption>& options, int& cursor,
                                        std::chrono::milliseconds refreshEvery,
                                        const std::string& refreshChoice) {
  flush();
  auto choice = tui::runLiveMenuPrompt(input_, output_, theme_, title, subtitle, takeContext(), options,
                                       cursor, refreshEvery, refreshChoice);
  flush();
  return choice;
}

Result<bool> App::confirm(const std::string& label, bool defaultYes) {
  const tui::MenuOption yes{"y", "yes", "Yes", ""};
  const tui::MenuOption no{"n", "no", "No", ""};
  std::vector<tui::MenuOption> rows = defaultYes ? std::vector{yes, no} : std::vector{no, yes};
  // The default answer is the first row, with no title and no intro.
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
  // Reached only when the menu returns neither "yes" nor "no".
  return defaultYes;
}

// Differs from promptSecret only in the false passed as the secret flag.
Result<std::string> App::promptDefault(const std::string& label, const std::string& defaultValue) {
  flush();
  return tui::runTextPrompt(input_, output_, theme_, "Enter A Value", "Field-by-field configuration", label,
                            defaultValue, false, takeContext());
}

Result<std::string> App::promptSecret(const std::string& label, const std::string& defaultValue) {
  flush();
  return tui::runTextPrompt(input_, output_, theme_, "Enter A Value", "Field-by-field configuration", label,
                            defaultValue, true, takeContext());
}

Result<void> App::showViewer(const std::string& title, const std::string& subtitle,
                             const std::vector<std::string>& lines) {
  flush();
  Result<void> shown = tui::runViewer(input_, output_, theme_, title, subtitle, lines);
  flush();
  return shown;
}

// If the viewer fails nothing is printed. The lines go to the writer but not to remember, so the
// next dialogue does not show them again; empty lines stay blank and others are indented by two
// spaces.
Result<void> App::showReport(const std::string& title, const std::string& subtitle,
                             const std::vector<std::string>& lines) {
  TRY(showViewer(title, subtitle, lines));
  // Set apart from what was printed before it.
  writer_.write(
      visibleOutput(subtitle.empty() ? "\n" + title + "\n" : "\n" + title + ": " + subtitle + "\n"));
  for (const std::string& line : lines) {
    writer_.write(visibleOutput(line.empty() ? "\n" : "  " + line + "\n"));
  }
  flush();
  return {};
}

void App::showPanel(const std::string& title, const std::string& subtitle,
                    const std::vector<std::string>& lines) {
  // The frame is written as rendered, not through visibleOutput, at a fixed width of 84; the plain
  // title, subtitle and lines are remembered instead, empty title and subtitle skipped.
  std::string body = theme_.renderSection(84, "", lines);
  writer_.write(theme_.renderFrame(84, title, subtitle, body, ""));
  writer_.write("\n");
  flush();
  for (const std::string& line : {title, subtitle}) {
    if (!line.empty()) {
      remember(line + "\n");
    }
  }
  for (const std::string& line : lines) {
    remember(line + "\n");
  }
}

void App::showMessage(const std::string& kind, const std::string& message) {
  std::string body = theme_.renderMessage(84, kind, message);
  writer_.write(theme_.renderFrame(84, "Status", "", body, ""));
  writer_.write("\n");
  flush();
  // The context holds the kind in capitals, two spaces, then the message, rather than the framed
  // text.
  remember(toUpper(kind) + "  " + message + "\n");
}

}  // namespace tarnwick
