/*
 * Checks a CIFS mount's sign-in details and lists a server's shares by running smbclient, then
 * turns its answer into one plain sentence. trySignIn and listServerShares build the same kind of
 * argv, with -A pointing at /dev/stdin. Both add any port from the mount's options through addPort
 * and pass the text of buildCIFSCredentials to runCombined as the program's input.
 * classifySmbclientAnswer turns the output and exit status into a SignInAnswer.
 * offerCredentialsProof asks first, then prints describeSignIn's sentence, and describeListRefusal
 * gives the sentence for a listing that was refused.
 */
#include "workflows/credentials_check.hpp"

#include <fmt/format.h>

#include "system/files.hpp"
#include "system/samba_control.hpp"

namespace tarnwick {
namespace {

// The port a port= option of the mount names, for smbclient too.
void addPort(std::vector<std::string>& argv, const CIFSMountConfig& config) {
  // Each matching option appends its own -p pair. "port=" alone fails the size test, and
  // "port=44x" fails the digit test. "port=445" has size 8, which is more than 5, and only digits
  // from index 5, so "-p" "445" is appended.
  for (const std::string& option : config.otherOptions) {
    // Digits only: the value becomes an argument of smbclient.
    if (option.starts_with("port=") && option.size() > 5 &&
        option.find_first_not_of("0123456789", 5) == std::string::npos) {
      argv.insert(argv.end(), {"-p", option.substr(5)});
    }
  }
}

}  // namespace

std::string describeSignIn(const SignInAnswer& answer, const CIFSMountConfig& config) {
  const std::string where = fmt::format("//{}/{}", config.server, config.share);
  switch (answer.verdict) {
    case SignInVerdict::SignedIn:
      return fmt::format("Signed in: {} accepted the user name and password.", where);
    case SignInVerdict::WrongPassword:
      return fmt::format("Wrong password: {} refused the user name or password.", where);
    case SignInVerdict::NoSuchShare:
      return fmt::format("No such share: {} has no share named {}.", config.server, config.share);
    case SignInVerdict::Unreachable:
      return fmt::format("Server unreachable: I couldn't connect to {}.", config.server);
    case SignInVerdict::AccountDisabled:
      return fmt::format("Account not usable: {} says the account is disabled, locked or expired ({}).",
                         config.server, answer.detail);
    case SignInVerdict::AccessDenied:
      return fmt::format("Access denied: the account may not use {}.", where);
    case SignInVerdict::Failed:
      break;
  }
  return fmt::format("The sign-in to {} failed: {}", where, answer.detail);
}

Result<SignInAnswer> trySignIn(App& app, const CIFSMountConfig& config) {
  // smbclient reads the details from a pipe: the password is in no file,
  // whatever ends the program meanwhile.
  std::vector<std::string> argv{
      "smbclient", fmt::format("//{}/{}", config.server, config.share), "-A", "/dev/stdin", "-c", "ls"};
  addPort(argv, config);
  Result<ProgramAnswer> answer = runCombined(app.runner(), argv, buildCIFSCredentials(config));
  // Only a failure to run smbclient becomes an Error here. A run that exits nonzero still reaches
  // classifySmbclientAnswer and comes back as a verdict.
  if (!answer) {
    return fail(Error::wrap("run smbclient", answer.error()));
  }
  return classifySmbclientAnswer(answer->text, answer->status);
}

Result<void> offerCredentialsProof(App& app, const CIFSMountConfig& config) {
  // With no smbclient the offer is skipped and success is returned, so the save goes on without a
  // word.
  if (!app.lookPath("smbclient")) {
    return {};
  }
  Result<bool> tryIt = app.confirm(
      fmt::format("Try signing in to //{}/{} with these details first", config.server, config.share), true);
  if (!tryIt) {
    return fail(tryIt.error());
  }
  if (!*tryIt) {
    return {};
  }
  Result<SignInAnswer> answer = trySignIn(app, config);
  app.println("");
  // A failed run is printed and swallowed. Only an error from the confirm question, such as a
  // cancel, leaves this function as an error.
  if (!answer) {
    app.printf("I couldn't try the sign-in: {}\n", answer.error().message());
    return {};
  }
  app.println(describeSignIn(*answer, config));
  if (answer->verdict != SignInVerdict::SignedIn) {
    app.println("You can still save the mount and fix the details later.");
  }
  return {};
}

Result<ShareListing> listServerShares(App& app, const CIFSMountConfig& config) {
  std::vector<std::string> argv{"smbclient", "-L", "//" + config.server, "-A", "/dev/stdin", "-g"};
  addPort(argv, config);
  Result<ProgramAnswer> answer = runCombined(app.runner(), argv, buildCIFSCredentials(config));
  if (!answer) {
    return fail(Error::wrap("run smbclient", answer.error()));
  }
  ShareListing listing;
  // A nonzero exit fills refused and leaves shares empty. A zero exit parses the shares and leaves
  // refused unset, so callers test refused first.
  if (answer->status != 0) {
    listing.refused = classifySmbclientAnswer(answer->text, answer->status);
    return listing;
  }
  listing.shares = parseShareList(answer->text);
  return listing;
}

std::string describeListRefusal(const SignInAnswer& answer, const CIFSMountConfig& config) {
  switch (answer.verdict) {
    case SignInVerdict::Unreachable:
      return fmt::format("Server unreachable: I couldn't connect to {} to list its shares.", config.server);
    case SignInVerdict::WrongPassword:
      return fmt::format(
          "Sign-in refused: {} did not accept the user name or password, so I couldn't list "
          "its shares.",
          config.server);
    case SignInVerdict::AccountDisabled:
    case SignInVerdict::AccessDenied:
      return fmt::format("Access denied: {} would not list its shares to this account.", config.server);
    // NoSuchShare, SignedIn and Failed all reach the generic line that carries smbclient's detail.
    default:
      break;
  }
  return fmt::format("I couldn't list the shares of {}: {}", config.server, answer.detail);
}

}  // namespace tarnwick
