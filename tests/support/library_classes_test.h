// A fixture for tests that save and load scenes of any class: every class
// of the library is registered with the factory for the test, ids start in
// the test range, and the process-wide registry is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include "library/register_library_classes.h"
#include "objectmodel/class_factory.h"
#include "objectmodel/custom_data.h"
#include "objectmodel/stream_test_support.h"

namespace KT::test {

class LibraryClassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CClassFactory::GetRegistry();
    RegisterCustomDataClasses();
    RegisterLibraryClasses();
    UseTestIds(0);
  }
  void TearDown() override { CClassFactory::GetRegistry() = saved_; }

 private:
  CClassFactory::Registry saved_;
};

}  // namespace KT::test
