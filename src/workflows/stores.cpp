/*
 * Wraps the App's runner as a ProgramRun: argv's first element is the program and the rest its
 * arguments, with input fed in when given.
 */
#include "workflows/stores.hpp"

namespace tarnwick {

ProgramRun dialogueProgramRun(App& app) {
  return [&app](const std::vector<std::string>& argv, std::optional<std::string_view> input) {
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    return input ? app.runner().outputWithInput(argv.front(), args, *input)
                 : app.runner().output(argv.front(), args);
  };
}

}  // namespace tarnwick
