/*
 * Sets TCP keep-alive on a fresh, unconnected socket and reads it back: an idle time of 5000 ms
 * returns unchanged, an interval of 500 ms returns as 1000, a whole second.
 */
#include "compat/netopts.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(NetOpts, KeepAliveMillisecondsBecomeWholeSeconds) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(compat::SetKeepAlive(fd, {true, 5000, 500}));
  compat::KeepAlive seen;
  ASSERT_TRUE(compat::GetKeepAlive(fd, &seen));
  EXPECT_TRUE(seen.on);
  EXPECT_EQ(seen.idle_ms, 5000u);
  EXPECT_EQ(seen.interval_ms, 1000u);
  ASSERT_TRUE(compat::SetKeepAlive(fd, {false, 0, 0}));
  ASSERT_TRUE(compat::GetKeepAlive(fd, &seen));
  EXPECT_FALSE(seen.on);
  ::close(fd);
  EXPECT_FALSE(compat::SetKeepAlive(-1, {true, 5000, 500}));
}

}  // namespace
