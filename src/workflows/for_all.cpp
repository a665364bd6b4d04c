/*
 * Keeps one answer for a question repeated across many folders. decide shows the three-way menu
 * only on its first call and only when count is at least 2, then stores the choice. answer uses
 * decide, and falls back to the caller's per-folder question when the stored answer is empty. It
 * is empty after "Ask for each" or when no menu was shown.
 */
#include "workflows/for_all.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace tarnwick {

AnswerForAll::AnswerForAll(std::string question, std::string noun, std::size_t count)
    : question_(std::move(question)), noun_(std::move(noun)), count_(count) {}

Result<std::optional<bool>> AnswerForAll::decide(App& app) {
  // A count of 0 or 1 returns an empty answer without a menu. After the first menu, the stored
  // answer is returned every time.
  if (asked_ || count_ < 2) {
    return answer_;
  }
  const std::vector<tui::MenuOption> rows{
      {"y", "yes", "Yes to all", fmt::format("The same answer, Yes, for all {} {}", count_, noun_)},
      {"n", "no", "No to all", fmt::format("The same answer, No, for all {} {}", count_, noun_)},
      {"e", "each", "Ask for each", fmt::format("The question {} times, with each one's reason", count_)},
  };
  Result<std::string> choice =
      app.chooseMenu("Answers For All", fmt::format("\"{}\" for {} {}", question_, count_, noun_), {}, rows);
  if (!choice) {
    return fail(choice.error());
  }
  // A cancelled menu returns before this line, so asked_ stays false and the next call shows the
  // menu again.
  asked_ = true;
  // "each", or any other key, leaves answer_ empty.
  if (*choice == "yes" || *choice == "no") {
    answer_ = *choice == "yes";
  }
  return answer_;
}

Result<bool> AnswerForAll::answer(App& app, const std::function<Result<bool>()>& askEach) {
  Result<std::optional<bool>> all = decide(app);
  if (!all) {
    return fail(all.error());
  }
  // An empty stored answer runs askEach for this one folder.
  return *all ? Result<bool>(**all) : askEach();
}

}  // namespace tarnwick
