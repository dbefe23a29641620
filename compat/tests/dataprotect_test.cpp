/*
 * Protects and unprotects short strings, and checks the key file behind them and the inputs that
 * must be refused. The key folder comes from CORVEL_KEYDIR, which has to be set before these tests
 * run; those that point it elsewhere save the old value and put it back, since the whole process
 * shares it.
 */
#include "compat/dataprotect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/TestHome.h"

namespace {

TEST(DataProtect, RoundTripsBinaryAndHidesPlainText) {
  // The length of 17 is given because the text holds a zero byte, where a plain literal would
  // stop: 4 + 1 + 4 + 2 + 6 bytes.
  const std::string plain("pass\0word\x01\xff 30597", 17);
  std::string blob, back, error;
  ASSERT_TRUE(compat::ProtectData(plain, &blob, &error)) << error;
  EXPECT_EQ(blob.find("30597"), std::string::npos);
  ASSERT_TRUE(compat::UnprotectData(blob, &back, &error)) << error;
  EXPECT_EQ(back, plain);
  std::string again;
  ASSERT_TRUE(compat::ProtectData(plain, &again));
  EXPECT_NE(again, blob);  // a fresh nonce each time
}

TEST(DataProtect, KeyFileIsPrivateToTheUser) {
  std::string blob;
  ASSERT_TRUE(compat::ProtectData("x", &blob));
  struct stat st {};
  ASSERT_EQ(::stat(compat::DataProtectionKeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(DataProtect, AlteredForeignAndPlainBlobsAreRefused) {
  std::string blob, back;
  ASSERT_TRUE(compat::ProtectData("secret", &blob));
  std::string altered = blob;
  altered[altered.size() / 2] ^= 0x01;
  EXPECT_FALSE(compat::UnprotectData(altered, &back));
  EXPECT_TRUE(back.empty());
  EXPECT_FALSE(compat::UnprotectData("secret", &back));
  EXPECT_FALSE(compat::UnprotectData("", &back));

  // Another user's key (another key folder) cannot open it.
  auto other = corvel::test::HomeDir() / "otherkeys";
  std::string saved = std::getenv("CORVEL_KEYDIR");
  setenv("CORVEL_KEYDIR", other.c_str(), 1);
  EXPECT_FALSE(compat::UnprotectData(blob, &back));
  setenv("CORVEL_KEYDIR", saved.c_str(), 1);
  // The untouched blob still opens with the first key, so the refusal above came from the key and
  // not from the blob.
  EXPECT_TRUE(compat::UnprotectData(blob, &back));
}

TEST(DataProtect, KeyFileOpenToOthersIsRefused) {
  auto folder = corvel::test::HomeDir() / "loosekeys";
  std::filesystem::create_directories(folder);
  auto key = folder / "dataprotect.key";
  {
    FILE* f = std::fopen(key.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("0123456789abcdef0123456789abcdef", 1, 32, f);
    std::fclose(f);
  }
  ::chmod(key.c_str(), 0644);
  std::string saved = std::getenv("CORVEL_KEYDIR");
  setenv("CORVEL_KEYDIR", folder.c_str(), 1);
  std::string blob, error;
  EXPECT_FALSE(compat::ProtectData("x", &blob, &error));
  // The message is checked too, so that a refusal for some other reason does not pass.
  EXPECT_NE(error.find("open to others"), std::string::npos) << error;
  setenv("CORVEL_KEYDIR", saved.c_str(), 1);
}

}  // namespace
