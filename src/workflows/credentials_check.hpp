#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/error.hpp"
#include "formats/fstab.hpp"
#include "formats/samba_tools.hpp"

namespace tarnwick {

// The plain sentence for a sign-in's outcome at //server/share.
[[nodiscard]] std::string describeSignIn(const SignInAnswer& answer, const CIFSMountConfig& config);

// Signs in to the mount's share with smbclient, the user name and password in
// a private temporary credentials file (never on a command line) that is
// removed again on every way out.
[[nodiscard]] Result<SignInAnswer> trySignIn(App& app, const CIFSMountConfig& config);

// Before a mount is saved: offers to try the sign-in and says how it went.
// Whatever the answer, the save goes on; only a cancel is an error. Says
// nothing when smbclient is not installed.
[[nodiscard]] Result<void> offerCredentialsProof(App& app, const CIFSMountConfig& config);

// The disk shares the server of config offers to its account, or why it
// would not say.
struct ShareListing {
  std::vector<ServerShare> shares;
  std::optional<SignInAnswer> refused;
};

// `smbclient -L //SERVER -A /dev/stdin -g`, the user name, password and
// domain through a pipe (a port= option of the mount is used too).
[[nodiscard]] Result<ShareListing> listServerShares(App& app, const CIFSMountConfig& config);

// The one line that says why the shares could not be listed.
[[nodiscard]] std::string describeListRefusal(const SignInAnswer& answer, const CIFSMountConfig& config);

}  // namespace tarnwick
