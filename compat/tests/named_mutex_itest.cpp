#include "compat/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kName = "Global\\Vantor.PRO.Ver1.0";

TEST(NamedMutex, ExistsWhileAHolderKeepsIt) {
  EXPECT_FALSE(compat::NamedMutex::Exists(kName));
  std::string error;
  auto first = compat::NamedMutex::Create(kName, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_TRUE(compat::NamedMutex::Exists(kName));
  EXPECT_FALSE(compat::NamedMutex::Exists("global\\vantor.pro.ver1.0"));  // names are exact
  // Creating it again opens the same mutex; it lives until the last holder lets go.
  auto second = compat::NamedMutex::Create(kName);
  ASSERT_NE(second, nullptr);
  first.reset();
  EXPECT_TRUE(compat::NamedMutex::Exists(kName));
  second.reset();
  EXPECT_FALSE(compat::NamedMutex::Exists(kName));
}

TEST(NamedMutex, AnotherProcessSeesItAndAHolderThatDiesLeavesNothing) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();  // no other thread runs in this test process
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = compat::NamedMutex::Create(kName);
    char c = held ? 'y' : 'n';
    ssize_t ignored = ::write(ready[1], &c, 1);
    (void)ignored;
    ::pause();  // until killed
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_TRUE(compat::NamedMutex::Exists(kName));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(compat::NamedMutex::Exists(kName));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
