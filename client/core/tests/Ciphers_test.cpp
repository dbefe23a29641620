/*
 * Checks the Base64 and DES helpers with fixed strings, a published DES example and round trips.
 * The binary Base64 pair must return every byte as it was, while the text pair trims; DES results
 * are compared as hex text.
 */
#include <gtest/gtest.h>

#include <random>

#include "client/core/Des.h"
#include "client/core/unBase64.h"

namespace corvel {
namespace {

TEST(Base64, PaddingByLength) {
  std::string out;
  // False comes with a complete result in out, so the return value must not be read as a success
  // flag.
  EXPECT_FALSE(EncodeBase64("abc", out));
  EXPECT_EQ(out, "YWJj");
  EncodeBase64("ab", out);
  EXPECT_EQ(out, "YWI=");
  EncodeBase64("a", out);
  EXPECT_EQ(out, "YQ==");
  EncodeBase64("", out);
  EXPECT_EQ(out, "");
}

TEST(Base64, BinaryRoundTripsExactly) {
  // A data-protection blob may begin or end with any byte, blanks and control bytes included.
  std::mt19937 rng(7);
  // The lengths cover each remainder of division by 3, and so each padding: 3 leaves 0, 64 leaves
  // 1, 257 leaves 2.
  for (size_t len : {0u, 1u, 2u, 3u, 4u, 31u, 64u, 257u}) {
    std::string bytes(len, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    if (len > 0) bytes.front() = '\x01';
    if (len > 1) bytes.back() = '\n';
    std::string text, back;
    EncodeBase64(bytes, text);
    // Long output stays on one line too: 257 bytes become 344 characters without a break.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_FALSE(DecodeBase64(text, back));
    EXPECT_EQ(back, bytes) << len;
  }
}

TEST(Base64, NoiseIsDroppedAndTextFormTrims) {
  std::string back;
  DecodeBase64("YWJj\r\nZGVm", back);
  EXPECT_EQ(back, "abcdef");
  DecodeBase64("YW Jj*", back);
  EXPECT_EQ(back, "abc");
  // YWJj is a full group of four and gives abc; ZA has only two characters and no padding, so it
  // adds nothing.
  DecodeBase64("YWJjZA", back);  // a trailing incomplete group is ignored
  EXPECT_EQ(back, "abc");
  EXPECT_EQ(StripBase64Noise("a-b_c=\t"), "abc=");
  EXPECT_EQ(DecodeBase64Text(EncodeBase64Text(" line\r\n")), "line");
  EXPECT_EQ(DecodeBase64Text(""), "");
}

TEST(Des, HexLengthAndRoundTrip) {
  // Eight bytes fill one block, 16 hex digits, with no extra padding block; a ninth byte starts a
  // second block and doubles the length.
  EXPECT_EQ(DesEncryptHex("12345678", "TOLV").size(), 16u);
  EXPECT_EQ(DesEncryptHex("123456789", "TOLV").size(), 32u);
  for (const char* text : {"", "a", "admin&&30597", "\xB1\xB1\xBE\xA9 gb bytes", "exactly8"}) {
    EXPECT_EQ(DesDecryptHex(DesEncryptHex(text, "TOLV"), "TOLV"), text);
  }
  EXPECT_NE(DesDecryptHex(DesEncryptHex("admin&&1", "TOLV"), "ABCD"), "admin&&1");
}

TEST(Des, KnownAnswerOfTheStandard) {
  // The classic FIPS 46 example: key 133457799BBCDFF1, plain text 0123456789ABCDEF.
  const std::string key("\x13\x34\x57\x79\x9B\xBC\xDF\xF1", 8);
  const std::string plain("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
  EXPECT_EQ(DesEncryptHex(plain, key), "85e813540f0ab405");
  // Keys are padded with #0 and cut to 8 bytes.
  EXPECT_EQ(DesEncryptHex("abc", "TOLV"), DesEncryptHex("abc", std::string("TOLV\0\0\0\0", 8)));
  EXPECT_EQ(DesEncryptHex("abc", "12345678"), DesEncryptHex("abc", "123456789"));
}

TEST(Des, Errors) {
  try {
    // The explicit length 3 keeps the final NUL in the string; from the literal alone it would be
    // just ab, and the error would not be reached.
    DesEncrypt(std::string("ab\0", 3), "TOLV");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error: the last char is NULL char.");
  }
  try {
    HexByteToInt("1g");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error: not a Hex String");
  }
  EXPECT_EQ(HexByteToInt("FF"), 255);
  EXPECT_EQ(HexByteToInt("ff"), 255);
  EXPECT_THROW(DesDecryptHex("zz00", "TOLV"), std::runtime_error);
  EXPECT_EQ(DesDecryptHex(DesEncryptHex("abcdefgh", "K") + "f", "K"), "abcdefgh");  // odd digit ignored
}

}  // namespace
}  // namespace corvel
