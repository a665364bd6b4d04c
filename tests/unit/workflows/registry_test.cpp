// The share editor over smb.conf and the registry: which shares are marked,
// where a new one goes, and which store each of the session's plans is for.
#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "workflows/replay.hpp"
#include "workflows/server.hpp"
#include "workflows/share_settings.hpp"
#include "workflows/shares.hpp"

namespace tarnwick {
namespace {

using test::TestApp;

// Records a test failure when the text does not parse, then returns an empty Document so the test
// can go on.
Document parse(std::string_view text) {
  auto doc = parseConfig(text);
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : Document{};
}

// The file includes the registry; its docs differs from the registry's Docs only in case, and
// music exists only here.
constexpr std::string_view kFile =
    "[global]\n"
    "    include = registry\n"
    "[docs]\n"
    "    path = /srv/file-docs\n"
    "[music]\n"
    "    path = /srv/music\n";
// Registry text is tab-indented; films exists only in the registry.
constexpr std::string_view kRegistry =
    "[Docs]\n"
    "\tpath = /srv/docs\n"
    "[films]\n"
    "\tpath = /srv/films\n";

TEST(RegistryMenus, TheRegistrysSharesAreMarkedAndSoIsAFileShareSambaDoesNotServe) {
  Document file = parse(kFile);
  Document registry = parse(kRegistry);
  // With include, the file's docs is marked not served because the registry has a share of that
  // name ignoring case; with config backend = registry, a file-only share such as music is marked
  // not served as well.
  EXPECT_EQ(
      serverMenuIntro(ConfigDocs{file, &registry, RegistryUse::Include}),
      (std::vector<std::string>{"Current shares:", "  docs -> /srv/file-docs (not served: the registry's is)",
                                "  music -> /srv/music", "  Docs -> /srv/docs (registry)",
                                "  films -> /srv/films (registry)"}));
  EXPECT_EQ(serverMenuIntro(ConfigDocs{file, &registry, RegistryUse::Backend})[2],
            "  music -> /srv/music (not served: config backend = registry)");
  std::vector<std::string> labels;
  // Menu rows number the shares in the order of the intro, file shares first, and end with b for
  // Back.
  for (const auto& row : shareMenuOptions(ConfigDocs{file, &registry, RegistryUse::Include})) {
    labels.push_back(row.key + " " + row.label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"1 docs (not served)", "2 music", "3 Docs (registry)",
                                              "4 films (registry)", "b Back"}));
}

TEST(RegistrySession, ANewShareGoesWhereTheUserSaysAndItsPlanIsTheRegistrys) {
  // The form, then the store's question.
  TestApp t(std::string("Scans\r/srv/scans\r\r\r\r\r\r") + "r");
  Document file = parse(kFile);
  Document registry = parse(kRegistry);
  // addShare sees the registry through app.registryDocument and through docs; the final r answers
  // the store question with the registry.
  t.app.registryDocument = &registry;
  ConfigDocs docs{file, &registry, RegistryUse::Include};
  ASSERT_TRUE(addShare(t.app, docs));
  // The share lands in the registry only, and exactly one plan is recorded, tagged for the
  // registry.
  EXPECT_TRUE(registry.findSection("Scans"));
  EXPECT_FALSE(file.findSection("Scans"));
  ASSERT_EQ(t.app.configPlans.size(), 1U);
  EXPECT_EQ(t.app.configPlans.back().store, StoreKind::Registry);
  EXPECT_NE(t.output().find("Share added to Samba's registry."), std::string::npos) << t.output();

  // A name either store has is taken: Samba would read both as one share.
  TestApp again("FILMS\r/srv/x\r\r\r\r\r\r");
  again.app.registryDocument = &registry;
  ASSERT_TRUE(addShare(again.app, docs));
  EXPECT_FALSE(file.findSection("FILMS"));
  EXPECT_NE(again.output().find("A share with that name already exists."), std::string::npos);
}

TEST(RegistrySession, ASettingChangedOnTheRegistrysShareIsTheRegistrysPlan) {
  TestApp t;
  Document registry = parse(kRegistry);
  t.app.registryDocument = &registry;
  // Each plan is recorded with the store of the document it was applied to: the first for the
  // registry, the second for the file.
  ASSERT_TRUE(applySessionPlan(t.app, registry,
                               Plan{{ShareEdit{"films", {{"comment", "Films"}}, std::nullopt, false, true}}},
                               ParameterTable()));
  Document file = parse(kFile);
  ASSERT_TRUE(applySessionPlan(t.app, file,
                               Plan{{ShareEdit{"music", {{"comment", "Songs"}}, std::nullopt, false, true}}},
                               ParameterTable()));
  ASSERT_EQ(t.app.configPlans.size(), 2U);
  EXPECT_EQ(t.app.configPlans[0].store, StoreKind::Registry);
  EXPECT_EQ(t.app.configPlans[1].store, StoreKind::File);

  // Another program changed the registry: only its plans are applied again.
  TestApp reread("yq");
  // The rereading session starts with both plans; y accepts the offer to apply them again.
  reread.app.configPlans = t.app.configPlans;
  const std::string theirs = std::string(kRegistry) + "[new]\n\tpath = /srv/new\n";
  // The target's lambda supplies the other program's registry text; offerReapply replays on it
  // only the plans whose store is the registry, and the result holds the edited document.
  auto again = offerReapply(reread.app, std::string(kRegistry), ParameterTable(),
                            ReapplyTarget{StoreKind::Registry, "Samba's registry",
                                          [&]() -> Result<std::string> { return theirs; }});
  ASSERT_TRUE(again) << again.error().message();
  ASSERT_TRUE(*again);
  // The other program's new section survives and the films comment is replayed onto it, while the
  // file's music edit is not.
  EXPECT_TRUE((*again)->edited.findSection("new"));
  EXPECT_EQ(shareFromSection(*(*again)->edited.findSection("films")).comment, "Films");
  EXPECT_FALSE((*again)->edited.findSection("music")) << "the file's plan is none of the registry's business";
  ASSERT_EQ(reread.app.configPlans.size(), 2U) << "both plans are kept, each for its store";
}

}  // namespace
}  // namespace tarnwick
