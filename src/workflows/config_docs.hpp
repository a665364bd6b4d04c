#pragma once
// The configuration the share editor works on: smb.conf's document and, when
// smb.conf brings Samba's registry in, the registry's, each edited in memory
// until "Write and exit" saves both.

#include <optional>
#include <string>
#include <string_view>

#include "core/edits.hpp"
#include "core/registry.hpp"
#include "formats/smb_conf.hpp"

namespace tarnwick {

struct ConfigDocs {
  Document& file;
  Document* registry = nullptr;  // null when smb.conf does not bring the registry in
  RegistryUse use = RegistryUse::None;

  [[nodiscard]] Document& of(StoreKind kind) const {
    return kind == StoreKind::Registry && registry != nullptr ? *registry : file;
  }
  // Where a share is kept: the registry's where both have one (Samba serves
  // that one); nothing when neither has it.
  [[nodiscard]] std::optional<StoreKind> storeOf(std::string_view share) const {
    if (registry != nullptr && registry->findSection(share)) {
      return StoreKind::Registry;
    }
    if (file.findSection(share)) {
      return StoreKind::File;
    }
    return std::nullopt;
  }
  // What Samba serves from both.
  [[nodiscard]] Document served() const { return servedConfiguration(file, registry, use); }
};

// How the screens name a store: the file's path, or "Samba's registry".
[[nodiscard]] inline std::string storeName(StoreKind kind, const std::string& configPath) {
  return kind == StoreKind::Registry ? std::string("Samba's registry") : configPath;
}

}  // namespace tarnwick
