#pragma once
// The configuration stores as the dialogues use them: root comes through
// "Retry ... with sudo" on the terminal, and net runs with the terminal
// attached (it asks nothing), its answer captured.

#include <ctime>

#include "app/app.hpp"
#include "app/privilege.hpp"
#include "core/registry.hpp"
#include "core/store.hpp"

namespace tarnwick {

// How the dialogues run a program for a store: its standard output captured.
[[nodiscard]] ProgramRun dialogueProgramRun(App& app);

// Samba's registry for the configuration the App works on.
struct DialogueRegistry {
  explicit DialogueRegistry(App& app)
      : root(app),
        store(
            app.configPath, root, [&app] { return app.isRoot(); }, [] { return std::time(nullptr); },
            dialogueProgramRun(app), app.lookPathFunc()) {}
  DialogueRegistry(const DialogueRegistry&) = delete;
  DialogueRegistry& operator=(const DialogueRegistry&) = delete;
  DialogueRoot root;
  RegistryStore store;
};

// smb.conf itself.
struct DialogueFile {
  explicit DialogueFile(App& app)
      : root(app),
        store(
            app.configPath, configWords(), root, [&app] { return app.isRoot(); },
            [] { return std::time(nullptr); }) {}
  DialogueFile(const DialogueFile&) = delete;
  DialogueFile& operator=(const DialogueFile&) = delete;
  DialogueRoot root;
  FileStore store;
};

}  // namespace tarnwick
