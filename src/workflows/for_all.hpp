#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "app/app.hpp"

namespace tarnwick {

// One question that a save or a health check would ask for many folders
// ("Create this folder now" for 300 shares): asked once as "Yes to all",
// "No to all" or "Ask for each", with the count, before the first of them.
// With one folder or none there is nothing to ask for all, and each is asked.
class AnswerForAll {
 public:
  AnswerForAll(std::string question, std::string noun, std::size_t count);

  // The answer for every folder, asking the first time; none: ask for each.
  [[nodiscard]] Result<std::optional<bool>> decide(App& app);
  // The answer for one folder: the one for all, or askEach's.
  [[nodiscard]] Result<bool> answer(App& app, const std::function<Result<bool>()>& askEach);

 private:
  std::string question_;
  std::string noun_;
  std::size_t count_;
  bool asked_ = false;
  std::optional<bool> answer_;
};

}  // namespace tarnwick
