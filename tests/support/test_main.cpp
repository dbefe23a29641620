/*
 * Runs all tests between SetUpProcess and TearDownProcess and returns their result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/TestHome.h"

int main(int argc, char** argv) {
  corvel::test::SetUpProcess();
  testing::InitGoogleMock(&argc, argv);
  int rc = RUN_ALL_TESTS();
  corvel::test::TearDownProcess();
  return rc;
}
