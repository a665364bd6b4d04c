/*
 * Exercises the ACL and security-descriptor helpers. parseAclEntries reads setfacl-style text into
 * AclEntry values for a given list and refuses what it cannot carry, and aclEntryText and
 * setfaclEntry write entries back. aclXattr and parseAclXattr turn raw entries into the binary
 * attribute and back, and describeAcl words a folder's access and default lists as sentences.
 * parseSecurityDescriptor and its companions read smbcacls and sharesec text. Refusals are matched
 * by a fragment of the error message, so reworded messages must keep those fragments.
 */
#include "formats/posix_acl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/security_descriptor.hpp"

namespace tarnwick::test {
namespace {

TEST(AclEntries, SetfaclsSyntaxIsReadAsTheCommandsTakeIt) {
  struct Case {
    std::string text;
    AclList list;
    std::vector<AclEntry> want;
  };
  // Rights become a number with r=4, w=2, x=1, so "r-x" is 5 and "rw" is 6, and a digit such as
  // the 5 in "u:bob:5" is taken as written. Blanks around entries and commas are dropped. Both
  // "d:" and "default:" prefix a default entry, and an empty name after "u:" or "g:" means the
  // owner or the owning group. "other:rx" shows the others' entry also works with a single colon.
  const Case cases[] = {
      {"", AclList::Access, {}},
      {"u:alice:rwx", AclList::Access, {{AclTag::User, "alice", 7}}},
      {" group:finance:r-x , g:sales:rw,u:bob:5",
       AclList::Access,
       {{AclTag::Group, "finance", 5}, {AclTag::Group, "sales", 6}, {AclTag::User, "bob", 5}}},
      // X reads as x: the entries describe a folder.
      {"g:staff:rwX", AclList::Access, {{AclTag::Group, "staff", 7}}},
      {"d:u::rwx,default:g::r-x,d:g:staff:rwx,other:rx",
       AclList::Default,
       {{AclTag::Owner, "", 7},
        {AclTag::OwningGroup, "", 5},
        {AclTag::Group, "staff", 7},
        {AclTag::Other, "", 5}}},
      {"o::---", AclList::Default, {{AclTag::Other, "", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseAclEntries(c.text, c.list);
    // ASSERT ends this case before *got is dereferenced. The streamed message is read from the
    // error only when the parse failed.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(AclEntries, NamesTheSyntaxCannotCarryAndEntriesOfTheOtherListAreRefused) {
  struct Case {
    std::string text;
    AclList list;
    std::string why;
  };
  // Each row holds a fragment of the expected message, not the whole message. The rows cover names
  // with line breaks, control bytes, commas, colons, blanks, a leading dash or only digits, and
  // owner, owning-group or others' entries in the access list. They also cover a default entry in
  // the access list, a mask in either list, bad or missing rights, an unknown tag, an empty entry
  // and a name given twice.
  const Case cases[] = {
      {"u:ali\nce:rwx", AclList::Access, "a name cannot hold a line break"},
      {"u:ali\x1b[2Jce:rwx", AclList::Access, "control character"},
      {"u:ali,ce:rwx", AclList::Access, "a comma ends an entry"},
      {"u:ali:ce:rwx", AclList::Access, "a name cannot hold a colon"},
      {"u:ali ce:rwx", AclList::Access, "blank"},
      {"u:-rf:rwx", AclList::Access, "cannot begin with \"-\""},
      {"u:1001:rwx", AclList::Access, "would read a number as an account's id"},
      {"u::rwx", AclList::Access, "the folder's own owner and group are its mode"},
      {"o::r-x", AclList::Access, "the others' rights are the folder's mode"},
      {"d:g:staff:rwx", AclList::Access, "it is a default entry"},
      {"m::rwx", AclList::Default, "the mask is worked out"},
      {"g:staff:rwz", AclList::Access, "are no rights"},
      {"g:staff:", AclList::Access, "it needs its rights"},
      {"g:staff", AclList::Access, "it needs its rights"},
      {"x:staff:rwx", AclList::Access, "is no kind of entry"},
      {"g:staff:rwx,,u:bob:r", AclList::Access, "an entry between two commas is empty"},
      {"g:staff:rwx,g:staff:r-x", AclList::Access, "an earlier entry names"},
      {"o:bob:rwx", AclList::Default, "the others' entry names no one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseAclEntries(c.text, c.list);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message().find(c.why), std::string::npos) << got.error().message();
  }
  // checkAclName is the name rule on its own. Its result tests true when the name is taken and
  // carries an error message when it is refused.
  EXPECT_TRUE(checkAclName("sales"));
  EXPECT_NE(checkAclName("a,b").error().message().find("cannot hold a comma"), std::string::npos);
  EXPECT_NE(checkAclName("a:b").error().message().find("cannot hold a colon"), std::string::npos);
}

TEST(AclEntries, WrittenBackAsGetfaclAndSetfaclWriteThem) {
  const AclEntry group{AclTag::Group, "sales", 5};
  // aclEntryText writes the long tag words and dashes for missing rights, and writes the owner as
  // "user::" with an empty name.
  EXPECT_EQ(aclEntryText(group), "group:sales:r-x");
  EXPECT_EQ(aclEntryText({AclTag::Owner, "", 7}), "user::rwx");
  EXPECT_EQ(aclEntryText({AclTag::Other, "", 0}), "other::---");
  // setfaclEntry writes short tags, adds "d:" for the default list and, with the third argument
  // false, leaves out the rights, giving "g:sales".
  EXPECT_EQ(setfaclEntry(group, AclList::Default), "d:g:sales:r-x");
  EXPECT_EQ(setfaclEntry(group, AclList::Access, false), "g:sales");
  // What is written reads back as the same entries.
  auto again =
      parseAclEntries(aclEntryText(group) + "," + aclEntryText({AclTag::Other, "", 0}), AclList::Default);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (std::vector<AclEntry>{group, {AclTag::Other, "", 0}}));
}

TEST(AclXattr, TheKernelsBinaryFormReadsAndWritesBack) {
  // Each RawAclEntry is tag, rights and id. Only the named user and group carry ids (1001 and
  // 100), and the owner, owning group, mask and others carry 0.
  const std::vector<RawAclEntry> entries = {{AclTag::Owner, 7, 0},       {AclTag::User, 6, 1001},
                                            {AclTag::OwningGroup, 5, 0}, {AclTag::Group, 7, 100},
                                            {AclTag::Mask, 7, 0},        {AclTag::Other, 0, 0}};
  const std::string bytes = aclXattr(entries);
  // The size is a four-byte header plus eight bytes per entry, so six entries give 4 + 48 = 52
  // bytes.
  ASSERT_EQ(bytes.size(), 4u + 8 * entries.size());
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\0\0\0", 4));
  // Offset 12 is the start of the second entry: the header of 4 plus one entry of 8.
  EXPECT_EQ(bytes.substr(12, 8), std::string("\x02\0\x06\0\xe9\x03\0\0", 8));  // user 1001 rw-
  auto read = parseAclXattr(bytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, entries);
  // Each malformed input gives a false result: a different header, a length that is not 4 + 8n (52
  // − 3 = 49 bytes), or an entry whose tag is not recognized.
  EXPECT_FALSE(parseAclXattr(std::string("\x01\0\0\0", 4)));                       // another version
  EXPECT_FALSE(parseAclXattr(bytes.substr(0, bytes.size() - 3)));                  // half an entry
  EXPECT_FALSE(parseAclXattr(std::string("\x02\0\0\0\x40\0\x07\0\0\0\0\0", 12)));  // unknown tag
}

TEST(AclWords, TheFoldersACLInPlainWords) {
  PosixAcl acl;
  // The mask of 5 limits named users, named groups and the owning group, but not the owner. Bob's
  // 7 under mask 5 gives 5, which is worded as "may read", and the parentheses name the unmasked
  // rights.
  acl.access = {{AclTag::Owner, "", 7},        {AclTag::User, "bob", 7}, {AclTag::OwningGroup, "", 7},
                {AclTag::Group, "finance", 7}, {AclTag::Mask, "", 5},    {AclTag::Other, "", 0}};
  // Audit appears only in the defaults and so gets "no entry on the folder". Bob appears only in
  // the access list and so gets "no entry of their own" for new files. Where the default matches
  // the access right, the text says "the same".
  acl.defaults = {{AclTag::Owner, "", 7},      {AclTag::OwningGroup, "", 7}, {AclTag::Group, "finance", 7},
                  {AclTag::Group, "audit", 5}, {AclTag::Mask, "", 7},        {AclTag::Other, "", 0}};
  EXPECT_EQ(
      describeAcl(acl, "root", "staff"),
      (std::vector<std::string>{
          "The owner, root, may read and write; new files: the same.",
          "Group staff, the folder's group, may read (the mask keeps it from read and write); new files: "
          "read and write.",
          "User bob may read (the mask keeps it from read and write); new files: no entry of their own.",
          "Group finance may read (the mask keeps it from read and write); new files: read and write.",
          "Group audit has no entry on the folder; new files: read.",
          "Everyone else may do nothing; new files: the same.",
      }));
  // Without a default ACL, nothing is said of new files.
  const PosixAcl plain{{{AclTag::Owner, "", 7}, {AclTag::OwningGroup, "", 5}, {AclTag::Other, "", 3}}, {}};
  // The others' rights of 3 (write and execute, without read) are worded as adding files without
  // seeing the others.
  EXPECT_EQ(describeAcl(plain, "root", "drop"),
            (std::vector<std::string>{"The owner, root, may read and write.",
                                      "Group drop, the folder's group, may read.",
                                      "Everyone else may add files without seeing the others."}));
  // A name from the folder reaches the screen without its control characters.
  const PosixAcl hostile{{{AclTag::User, "a\x1b[2J", 7}}, {}};
  // Only the first sentence is checked, and only for the escape byte. The owner and group names
  // are passed empty.
  EXPECT_EQ(describeAcl(hostile, "", "").front().find('\x1b'), std::string::npos);
}

TEST(SecurityDescriptor, WhatSharesecAndSmbcaclsPrintIsRead) {
  const std::string smbcacls =
      "REVISION:1\nCONTROL:SR|DP\nOWNER:Unix User\\ann\nGROUP:S-1-22-2-0\n"
      "ACL:Everyone:ALLOWED/0x0/READ\n"
      "ACL:S-1-3-0:ALLOWED/OI|CI|IO/FULL\n"
      "ACL:Unix Group\\staff:ALLOWED/I/CHANGE\n"
      "ACL:S-1-5-21-1-2-3-1000:DENIED/0x3/0x00120089\n";
  // The flags field may be words joined by "|" or a hex number. The rights field may be a word
  // such as FULL or CHANGE or a hex mask, which is kept as the number.
  auto sd = parseSecurityDescriptor(smbcacls);
  ASSERT_TRUE(sd.has_value()) << sd.error().message();
  EXPECT_EQ(sd->owner, "Unix User\\ann");
  ASSERT_EQ(sd->aces.size(), 4u);
  EXPECT_EQ(sd->aces[1], (NtAce{"S-1-3-0", true, 0x0b, kNtFull}));
  EXPECT_EQ(sd->aces[2], (NtAce{"Unix Group\\staff", true, kNtInherited, kNtChange}));
  EXPECT_EQ(sd->aces[3], (NtAce{"S-1-5-21-1-2-3-1000", false, 3, 0x00120089}));
  // describeAce takes the trustee's display name from its caller. "(not here)" marks an
  // inherit-only entry, a denied entry reads "may not", and a mask with no word is printed in hex
  // as special rights.
  EXPECT_EQ(describeAce(sd->aces[0], "Everyone"), "Everyone may read");
  EXPECT_EQ(describeAce(sd->aces[1], "Creator Owner"),
            "Creator Owner may do anything in new files and folders inside (not here)");
  EXPECT_EQ(describeAce(sd->aces[2], "group staff"), "group staff may read and change (inherited)");
  EXPECT_EQ(
      describeAce(sd->aces[3], "S-1-5-21-1-2-3-1000"),
      "S-1-5-21-1-2-3-1000 may not special rights (0x00120089); new files and folders inside get it too");
  // An unknown type word or a missing rights field makes the whole descriptor fail to parse.
  EXPECT_FALSE(parseSecurityDescriptor("ACL:Everyone:MAYBE/0/READ\n"));
  EXPECT_FALSE(parseSecurityDescriptor("ACL:Everyone:ALLOWED/0\n"));

  // parseShareDescriptors splits the text at [name] headers into a map keyed by share name, spaces
  // included. A blank line may separate the sections.
  auto all = parseShareDescriptors(
      "[docs]\nREVISION:1\nACL:S-1-1-0:ALLOWED/0x0/READ\n\n[Team "
      "Files]\nACL:S-1-22-2-100:ALLOWED/0x0/FULL\n");
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at("Team Files").aces.front().trustee, "S-1-22-2-100");
  // The Unix id is the last part of an S-1-22-2 (group) or S-1-22-1 (user) SID. A leading zero or
  // the other prefix gives no id.
  EXPECT_EQ(unixGroupOfSid("S-1-22-2-100"), 100u);
  EXPECT_EQ(unixUserOfSid("S-1-22-1-1001"), 1001u);
  EXPECT_FALSE(unixUserOfSid("S-1-22-1-01"));
  EXPECT_FALSE(unixUserOfSid("S-1-22-2-7"));
  EXPECT_EQ(wellKnownSidName("S-1-1-0"), "Everyone");
  // ntMaskWord names a mask that has a word and otherwise prints eight hex digits.
  EXPECT_EQ(ntMaskWord(kNtChange), "CHANGE");
  EXPECT_EQ(ntMaskWord(0x120089), "0x00120089");
}

}  // namespace
}  // namespace tarnwick::test
