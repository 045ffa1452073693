/*
 * Pins the stage table and the path from a typed test list to the decision which stages run. The
 * table's order, keys and weights are spelled out again here, so an edit to the catalogue must be
 * repeated on purpose. The last test goes through App to show that the selection in its config is
 * what wantsStage obeys.
 */
#include "engine/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/app.h"

namespace tarvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Catalogue, ElevenStagesInOrderWithWeightsAddingToHundred) {
  auto stages = stageDefs();
  ASSERT_EQ(stages.size(), 11u);
  std::vector<std::string> keys;
  int64_t weights = 0;
  for (const auto& s : stages) {
    keys.push_back(s.key);
    weights += s.weight;
    EXPECT_EQ(s.status, "pending");
    // Characters from U+0800 to U+FFFF take three bytes in UTF-8, so another size means a wrong or
    // additional character.
    EXPECT_EQ(s.icon.size(), 3u) << s.key << ": one character, three bytes";
    EXPECT_TRUE(knownTests().contains(s.key));
  }
  EXPECT_THAT(keys, ElementsAre("inventory", "cpu", "memory", "storage", "gpu", "network",
                                "display", "audio", "power", "security", "stability"));
  // The overall percent adds up weighted progress, so a different sum would let a complete scan
  // end above or below 100.
  EXPECT_EQ(weights, 100);
  EXPECT_EQ(knownTests().size(), 11u);
}

TEST(SplitTests, TrimsLowerCasesAndDropsUnknownNames) {
  // Case and spaces are removed before the lookup, "foo" and the empty piece between the commas
  // fall out, and the second "cpu" stays.
  EXPECT_THAT(splitTests(" CPU , Gpu,foo,,cpu"), ElementsAre("cpu", "gpu", "cpu"));
  EXPECT_THAT(splitTests(""), IsEmpty());
  EXPECT_THAT(splitTests("foo,bar"), IsEmpty());
  // "Power & thermal" is the stage's label; only the key "power" is accepted.
  EXPECT_THAT(splitTests("Power & thermal,power"), ElementsAre("power"));
  EXPECT_THAT(splitTests("inventory"), ElementsAre("inventory"));
}

TEST(SelectionMap, InventoryAloneIsAFullScan) {
  struct Case {
    std::vector<std::string> tests;
    bool targeted;
    std::set<std::string> selected;
  };
  for (const auto& [tests, targeted, selected] : {
           Case{{}, false, {}},
           Case{{"inventory"}, false, {}},
           Case{{"cpu"}, true, {"cpu"}},
           Case{{"gpu", "cpu", "gpu", "inventory"}, true, {"cpu", "gpu"}},
       }) {
    Selection s = selectionMap(tests);
    EXPECT_EQ(s.targeted, targeted);
    // The set is present exactly when the scan is targeted, so a full scan has no set at all
    // instead of an empty one.
    EXPECT_EQ(s.selected.has_value(), targeted);
    if (s.selected) {
      EXPECT_EQ(*s.selected, selected);
    }
  }
}

TEST(WantsStage, InventoryAlwaysRunsAndFullScanRunsEverything) {
  App full(AppConfig{});
  for (const auto& key : knownTests()) EXPECT_TRUE(full.wantsStage(key)) << key;

  AppConfig config;
  // The inventory is not listed, yet it must still be wanted.
  config.tests = {"memory"};
  App targeted(std::move(config));
  EXPECT_TRUE(targeted.wantsStage("inventory"));
  EXPECT_TRUE(targeted.wantsStage("memory"));
  EXPECT_FALSE(targeted.wantsStage("cpu"));
}

}  // namespace
}  // namespace tarvo
