#pragma once

#include <string>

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

}  // namespace tarnwick
