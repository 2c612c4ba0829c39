// The card rig's namespaces are entered while the process has one thread, before the tests run.

#include <gtest/gtest.h>

#include "fixtures/vcard/pcsc_rig.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no rig.
  if (!::testing::GTEST_FLAG(list_tests)) dokel::testing::enterPcscRigNamespaces();
  return RUN_ALL_TESTS();
}
