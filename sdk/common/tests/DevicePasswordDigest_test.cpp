// The XM stored password form against Python's hashlib doing the same fold on its own MD5.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sdk/common/xm/DevicePasswordDigest.h"

namespace {

// Python's digest of every password (given as hex bytes), one a line.
std::vector<std::string> PythonDigests(const std::vector<std::string>& passwords) {
  std::string hex_args;
  for (const std::string& p : passwords) {
    std::string h = "x";  // keeps the empty password an argument of its own
    char b[3];
    for (unsigned char c : p) {
      std::snprintf(b, sizeof b, "%02x", c);
      h += b;
    }
    hex_args += " " + h;
  }
  const std::string command =
      "/usr/bin/python3 -c \"import sys, hashlib\n"
      "A = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'\n"
      "for a in sys.argv[1:]:\n"
      "    d = hashlib.md5(bytes.fromhex(a[1:])).digest()\n"
      "    print(''.join(A[(d[2 * i] + d[2 * i + 1]) % 62] for i in range(8)))\"" +
      hex_args;
  std::vector<std::string> out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char line[64];
  while (std::fgets(line, sizeof line, f)) out.emplace_back(line, strcspn(line, "\n"));
  pclose(f);
  return out;
}

TEST(DevicePasswordDigest, MatchesPythonHashlibFoldedTo62Characters) {
  std::vector<std::string> passwords = {"", "123456", "admin", "a", "\xba\xf3\xc3\xc5", std::string(64, 'z')};
  for (int i = 0; i < 300; ++i) passwords.push_back("pw" + std::to_string(i));
  const auto expected = PythonDigests(passwords);
  ASSERT_EQ(expected.size(), passwords.size());
  bool sum62 = false, sum61 = false;
  for (size_t i = 0; i < passwords.size(); ++i) {
    const std::string d = xm::DevicePasswordDigest(passwords[i]);
    EXPECT_EQ(d, expected[i]) << i;
    // The pair sums 62 and 124 fold to "0", 61 to "z": seen among these passwords.
    const auto md5 = xm::Md5Digest({reinterpret_cast<const uint8_t*>(passwords[i].data()), passwords[i].size()});
    for (int k = 0; k < 8; ++k) {
      const int sum = md5[2 * k] + md5[2 * k + 1];
      if (sum == 62 || sum == 124) {
        sum62 = true;
        EXPECT_EQ(d[k], '0');
      }
      if (sum == 61) {
        sum61 = true;
        EXPECT_EQ(d[k], 'z');
      }
    }
  }
  EXPECT_TRUE(sum62);
  EXPECT_TRUE(sum61);
  // The RFC 1321 vector of the empty input.
  const auto empty = xm::Md5Digest({});
  EXPECT_EQ(empty[0], 0xd4);
  EXPECT_EQ(empty[15], 0x7e);
  // The buffer form writes exactly 8 characters.
  char out[10] = "#########";
  xm::DevicePasswordDigest(out, "123456");
  EXPECT_EQ(std::string(out, 8), xm::DevicePasswordDigest("123456"));
  EXPECT_EQ(out[8], '#');
}

}  // namespace
