#include "objectmodel/pointer_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace KT {
namespace {

TEST(PointerSetTest, InsertsEachAddressOnceThroughGrowth) {
  // 300 addresses 8 bytes apart take the set through several growths.
  std::vector<double> objects(300);
  CPointerSet set;
  for (const double& o : objects) EXPECT_TRUE(set.Insert(&o));
  EXPECT_EQ(set.Size(), 300u);
  for (const double& o : objects) {
    EXPECT_TRUE(set.Contains(&o));
    EXPECT_FALSE(set.Insert(&o));
  }
  const double outside = 0.0;
  EXPECT_FALSE(set.Contains(&outside));
  EXPECT_EQ(set.Size(), 300u);
}

TEST(PointerSetTest, ClearForgetsEveryEntryAndTheSetFillsAgain) {
  std::vector<int> objects(100);
  CPointerSet set;
  for (const int& o : objects) set.Insert(&o);
  set.Clear();
  EXPECT_TRUE(set.Empty());
  for (const int& o : objects) EXPECT_FALSE(set.Contains(&o));
  // Every second one again: only those are members.
  for (std::size_t i = 0; i < objects.size(); i += 2) EXPECT_TRUE(set.Insert(&objects[i]));
  for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(set.Contains(&objects[i]), i % 2 == 0) << i;
  EXPECT_EQ(set.Size(), 50u);
}

}  // namespace
}  // namespace KT
