// How every tool reads its command line, so that they share one parser, one help layout and one
// way of refusing: --help (or -h) prints the help on standard output and exits 0; a usage fault
// prints "TOOL: reason (see TOOL --help)" on standard error and exits 2.
#pragma once

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

namespace tools {

constexpr int kExitBadUsage = 2;

// Gives `app` the shared refusal message; call before adding options (subcommands inherit it).
inline void UseToolStyle(CLI::App &app) {
  app.failure_message([](const CLI::App *failed, const CLI::Error &e) {
    const CLI::App *root = failed;
    while (root->get_parent() != nullptr) root = root->get_parent();
    const std::string tool = root->get_name();
    return tool + ": " + e.what() + " (see " + tool + " --help)\n";
  });
}

// Parses argv into `app`; the exit status when the tool has nothing more to do (help shown: 0;
// a usage fault reported: 2), nothing when it should run. `check` runs after a parse that
// succeeded and may throw CLI::ValidationError for rules between options.
template <typename Check>
std::optional<int> ParseToolCommandLine(CLI::App &app, int argc, const char *const *argv, Check check) {
  try {
    app.parse(argc, argv);
    check();
  } catch (const CLI::ParseError &e) {
    return app.exit(e) == 0 ? 0 : kExitBadUsage;
  }
  return std::nullopt;
}

inline std::optional<int> ParseToolCommandLine(CLI::App &app, int argc, const char *const *argv) {
  return ParseToolCommandLine(app, argc, argv, [] {});
}

// A value that must not be empty: an empty path would name the current directory or nothing.
inline CLI::Validator NonEmpty(const std::string &what) {
  return CLI::Validator(
      [what](std::string &value) { return value.empty() ? "needs " + what + ", not an empty text" : std::string(); },
      "", "NonEmpty");
}

}  // namespace tools
