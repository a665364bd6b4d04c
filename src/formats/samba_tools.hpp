#pragma once
// Reading what Samba's own tools answer: the accounts `pdbedit -L -v` lists,
// the problems `testparm -s` reports, what
// `smbclient` says when it signs in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One account of Samba's password database.
struct SambaAccount {
  std::string name;       // "Unix username"
  bool disabled = false;  // "D" among the account flags
  friend bool operator==(const SambaAccount&, const SambaAccount&) = default;
};

// The accounts of `pdbedit -L -v`, in the order listed. Lines other than the
// user name and the account flags are ignored, so later Samba versions that
// add fields still read.
[[nodiscard]] std::vector<SambaAccount> parsePdbeditAccounts(std::string_view text);

// The lines of testparm's messages (its standard error) that say something is
// wrong with the file: everything except the lines it prints on every run. A
// failed run with no such line gives one line of its own.
[[nodiscard]] std::vector<std::string> testparmProblems(std::string_view messages, int status);

// True when testparm's messages say that Samba would not load the file for
// this account at all, whatever it holds: a clustered Samba runs only as root
// ("Cluster mode requires running as root."), and the registry that a file
// includes is root's database ("Failed to initialize the registry:
// WERR_ACCESS_DENIED").
[[nodiscard]] bool testparmNeedsRoot(std::string_view messages);

// What a sign-in with smbclient came to.
enum class SignInVerdict {
  SignedIn,
  WrongPassword,
  NoSuchShare,
  Unreachable,
  AccountDisabled,
  AccessDenied,
  Failed
};

struct SignInAnswer {
  SignInVerdict verdict = SignInVerdict::Failed;
  std::string detail;  // the NT_STATUS code or the last line smbclient wrote, for Failed
};

// Reads smbclient's output (standard output and error together) and its exit
// status.
[[nodiscard]] SignInAnswer classifySmbclientAnswer(std::string_view output, int status);

// One disk share a server offers, from `smbclient -L -g` ("Disk|name|comment").
struct ServerShare {
  std::string name;
  std::string comment;

  friend bool operator==(const ServerShare&, const ServerShare&) = default;
};

// The disk shares of a grepable listing, in its order; hidden ones (a name
// ending in "$") and printers are left out.
[[nodiscard]] std::vector<ServerShare> parseShareList(std::string_view output);

}  // namespace tarnwick
