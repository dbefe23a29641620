#include "compat/held_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "compat/process.h"
#include "tests/support/TestHome.h"

namespace {

using namespace std::chrono_literals;

std::string FirstLine(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

class HeldFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (sleeper_ && !sleeper_->ExitCode()) sleeper_->Kill();
  }
  // A program that holds nothing itself and runs until killed.
  void StartSleeper(const compat::StartOptions& options) {
    sleeper_ = compat::Process::Start("sleep", {"60"}, options);
    ASSERT_TRUE(sleeper_);
  }
  std::filesystem::path file_ = corvel::test::HomeDir() / "home" / "Corvel.lock";
  std::unique_ptr<compat::Process> sleeper_;
};

TEST_F(HeldFileTest, HeldWhileAHolderRunsWithTheNewestHoldersNumber) {
  EXPECT_FALSE(compat::HeldFile::Held(file_));  // never made
  std::string error;
  auto first = compat::HeldFile::Hold(file_, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_TRUE(compat::HeldFile::Held(file_));
  EXPECT_EQ(FirstLine(file_), std::to_string(::getpid()));
  auto second = compat::HeldFile::Hold(file_);
  ASSERT_NE(second, nullptr);
  first.reset();
  EXPECT_TRUE(compat::HeldFile::Held(file_));
  second.reset();
  EXPECT_FALSE(compat::HeldFile::Held(file_));
  // A folder that cannot be made: the step and the file are named.
  const auto blocked = corvel::test::HomeDir() / "plain";
  std::ofstream(blocked) << "x";
  EXPECT_EQ(compat::HeldFile::Hold(blocked / "Corvel.lock", &error), nullptr);
  EXPECT_NE(error.find("open " + (blocked / "Corvel.lock").string()), std::string::npos) << error;
}

TEST_F(HeldFileTest, OnlyAHandedOverProgramKeepsItAfterTheHolderEnds) {
  // A program started without the hand-over does not keep the file held.
  auto held = compat::HeldFile::Hold(file_);
  ASSERT_NE(held, nullptr);
  StartSleeper({});
  held.reset();
  EXPECT_FALSE(compat::HeldFile::Held(file_));
  sleeper_->Kill();

  // Handed over, it is held from before the holder lets go until the program ends.
  held = compat::HeldFile::Hold(file_);
  ASSERT_NE(held, nullptr);
  compat::StartOptions options;
  held->HandTo(options);
  StartSleeper(options);
  const std::string fd = std::getenv("CORVEL_HELD_FILE_FD") != nullptr ? std::getenv("CORVEL_HELD_FILE_FD") : "";
  EXPECT_FALSE(fd.empty());
  held.reset();
  EXPECT_TRUE(compat::HeldFile::Held(file_));
  sleeper_->Kill();
  EXPECT_FALSE(compat::HeldFile::Held(file_));
  ::unsetenv("CORVEL_HELD_FILE_FD");
}

TEST_F(HeldFileTest, TheStartedHolderClosesOnlyAHandedDescriptorOfTheSameFile) {
  // As the started program finds it: the inherited descriptor and the variable naming it.
  auto parent = compat::HeldFile::Hold(file_);
  ASSERT_NE(parent, nullptr);
  const int handed = ::open(file_.c_str(), O_RDONLY);
  ASSERT_GE(handed, 0);
  ::setenv("CORVEL_HELD_FILE_FD", std::to_string(handed).c_str(), 1);
  auto child = compat::HeldFile::Hold(file_);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(::fcntl(handed, F_GETFD), -1) << "the handed descriptor is still open";
  EXPECT_EQ(std::getenv("CORVEL_HELD_FILE_FD"), nullptr);

  // A number that names another file here is left alone.
  const auto other_path = corvel::test::HomeDir() / "other.txt";
  std::ofstream(other_path) << "x";
  const int other = ::open(other_path.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ::setenv("CORVEL_HELD_FILE_FD", std::to_string(other).c_str(), 1);
  auto again = compat::HeldFile::Hold(file_);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(::fcntl(other, F_GETFD), -1);
  ::close(other);
}

}  // namespace
