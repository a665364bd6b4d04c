// ACL entries, the kernel's binary ACLs and the security descriptors Samba's
// tools print: any input is read without crashing, and what is read writes
// back to the same entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/share_access.hpp"
#include "formats/posix_acl.hpp"
#include "formats/security_descriptor.hpp"
#include "property.hpp"

namespace {

using tarnwick::fuzz::check;

using namespace tarnwick;

// Reads the input as one list's entries and skips it if it does not parse; parsed entries must
// survive a round trip through setfacl text before they are described.
void entriesWriteBack(std::string_view input, AclList list) {
  Result<std::vector<AclEntry>> entries = parseAclEntries(input, list);
  if (!entries) {
    return;
  }
  std::vector<std::string> texts;
  for (const AclEntry& e : *entries) {
    texts.push_back(setfaclEntry(e, list));
  }
  // Joins the setfacl texts with commas and no leading comma, so entries "a" and "b" give "a,b".
  std::string joined;
  for (const std::string& t : texts) {
    joined += (joined.empty() ? "" : ",") + t;
  }
  Result<std::vector<AclEntry>> again = parseAclEntries(joined, list);
  check(again && *again == *entries, "entries written back read as the same entries");
  // The entries go into the list they were read for; describeAcl's text is discarded, so only a
  // crash counts.
  PosixAcl acl;
  (list == AclList::Access ? acl.access : acl.defaults) = *entries;
  (void)describeAcl(acl, "owner", "group");
}

}  // namespace

// The same bytes go to every reader: both ACL lists, the binary xattr form, security descriptors
// and share access lists.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  entriesWriteBack(input, AclList::Access);
  entriesWriteBack(input, AclList::Default);
  if (Result<std::vector<RawAclEntry>> raw = parseAclXattr(input)) {
    // An ACL rebuilt by aclXattr must parse back to the same raw entries.
    Result<std::vector<RawAclEntry>> again = parseAclXattr(aclXattr(*raw));
    check(again && *again == *raw, "a binary ACL written back reads as the same entries");
  }
  if (Result<SecurityDescriptor> sd = parseSecurityDescriptor(input)) {
    for (const NtAce& ace : sd->aces) {
      (void)describeAce(ace, ace.trustee);
    }
  }
  (void)parseShareDescriptors(input);
  if (Result<std::vector<ShareAccessEntry>> access = parseShareAccess(input)) {
    // Uses the same comma join as the ACL entries.
    std::string joined;
    for (const ShareAccessEntry& e : *access) {
      joined += (joined.empty() ? "" : ",") + shareAccessText(e);
    }
    Result<std::vector<ShareAccessEntry>> again = parseShareAccess(joined);
    check(again && *again == *access, "share access entries written back read as the same entries");
  }
  return 0;
}
