// The package checks: MD5 text, SHA-256, the Ed25519 signature and its forms.
#include <gtest/gtest.h>

#include "client/core/unBase64.h"
#include "tests/support/TestHome.h"
#include "tools/renovar/PackageCheck.h"
#include "tools/renovar/tests/support/RenovarTesting.h"

namespace renovar {
namespace {

using namespace renovar::test;

// The check functions are called directly on small files, without server or updater process. They
// build on each other: a file gives a digest, a key signs the digest, and the signature is parsed,
// stored beside the package and verified again. A failure shows as an empty result or as false, in
// some functions with an error text that the cases compare.
TEST(PackageCheck, DigestsOfAFile) {
  const fs::path file = corvel::test::HomeDir() / "abc.bin";
  WriteFile(file, "abc");
  // The published MD5 test value for "abc".
  EXPECT_EQ(FileMD5Text(file.string()), "900150983cd24fb0d6963f7d28e17f72");
  // "-" can equal no hex digest, so a file that cannot be read never matches an expected MD5.
  EXPECT_EQ(FileMD5Text((corvel::test::HomeDir() / "missing").string()), "-");
  const auto sha = FileSHA256(file.string());
  ASSERT_TRUE(sha);
  // First and last byte of the well-known SHA-256 of "abc", which also shows the byte order of the
  // array.
  EXPECT_EQ((*sha)[0], 0xBA);
  EXPECT_EQ((*sha)[31], 0xAD);
  EXPECT_FALSE(FileSHA256((corvel::test::HomeDir() / "missing").string()));

  // The copy's digest is of the bytes copied; an existing copy is never written over.
  const fs::path big = corvel::test::HomeDir() / "big.bin";
  WriteFile(big, RandomBytes(700 * 1024, 9));
  const fs::path copy = corvel::test::HomeDir() / "copy.bin";
  // Two empty results would be equal too; the comparison of the contents below shows that a copy
  // was really made.
  EXPECT_EQ(CopyFileSHA256(big.string(), copy.string()), FileSHA256(big.string()));
  EXPECT_TRUE(ReadFile(copy) == ReadFile(big));
  // Mode 0600: nobody but the owner may read or change the copy.
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The source is readable, so the refusal can only come from the existing copy, which must keep
  // its old bytes.
  EXPECT_FALSE(CopyFileSHA256(file.string(), copy.string()));
  EXPECT_TRUE(ReadFile(copy) == ReadFile(big));
  EXPECT_FALSE(
      CopyFileSHA256((corvel::test::HomeDir() / "missing").string(), (corvel::test::HomeDir() / "c2").string()));
  EXPECT_FALSE(fs::exists(corvel::test::HomeDir() / "c2"));
}

TEST(PackageCheck, APublishersKeySignsWhatTheUpdaterVerifies) {
  const fs::path folder = corvel::test::HomeDir() / "keys";
  std::string public_text, error;
  ASSERT_TRUE(MakeUpdateKey(folder.string(), &public_text, &error)) << error;
  std::string raw;
  corvel::DecodeBase64(public_text, raw);
  // Stops the test before the copy below, which would write past the key array if the text gave
  // more bytes.
  ASSERT_EQ(raw.size(), 32u);
  TEd25519Key key{};
  std::copy(raw.begin(), raw.end(), key.begin());
  const fs::path package = corvel::test::HomeDir() / "p.dat";
  WriteFile(package, RandomBytes(5000, 2));
  ASSERT_TRUE(SignPackage(package.string(), (folder / kUpdateKeyFile).string(), &error)) << error;
  const auto signature = ReadSignatureFile(package.string());
  ASSERT_TRUE(signature);
  EXPECT_TRUE(VerifyPackage(package.string(), key, *signature, &error)) << error;
  // Not a key, and no second key over the first.
  EXPECT_FALSE(SignPackage(package.string(), package.string(), &error));
  EXPECT_NE(error.find("no Ed25519 private key"), std::string::npos) << error;
  // The folder already holds a key, and a second one would make the first unusable for its
  // publisher.
  EXPECT_FALSE(MakeUpdateKey(folder.string(), &public_text, &error));
}

TEST(PackageCheck, OnlyTheKeysSignatureOfTheDigestVerifies) {
  TKeyPair key, other;
  // value() throws when the file cannot be read, so the case never goes on with a missing digest.
  const TSha256 digest = FileSHA256((corvel::test::BinDir() / "Deploy.xml").string()).value();
  const TEd25519Signature good = key.SignDigest(digest);
  EXPECT_TRUE(VerifyDigestSignature(key.PublicKey(), digest, good));
  EXPECT_FALSE(VerifyDigestSignature(other.PublicKey(), digest, good));
  TSha256 changed = digest;
  // A single changed bit is enough, here in the digest and below in the second half of the
  // signature.
  changed[7] ^= 1;
  EXPECT_FALSE(VerifyDigestSignature(key.PublicKey(), changed, good));
  TEd25519Signature flipped = good;
  flipped[40] ^= 0x10;
  EXPECT_FALSE(VerifyDigestSignature(key.PublicKey(), digest, flipped));
}

TEST(PackageCheck, SignatureFormsOfTheServer) {
  TKeyPair key;
  // Only the form of the signature matters here, so any digest will do.
  const TEd25519Signature s = key.SignDigest(TSha256{});
  const std::string raw = SigBytes(s);
  std::string text;
  corvel::EncodeBase64(raw, text);
  EXPECT_EQ(ParseSignature(raw), s);
  // The 64 raw bytes become 88 Base64 characters. Line breaks after the 40th and at the end must
  // not disturb the parser.
  EXPECT_EQ(ParseSignature(text.substr(0, 40) + "\r\n" + text.substr(40) + "\n"), s);
  // One byte short of the 64 that a raw signature needs.
  EXPECT_FALSE(ParseSignature(raw.substr(0, 63)));
  EXPECT_FALSE(ParseSignature(""));
  EXPECT_FALSE(ParseSignature("<html>404</html>"));
}

TEST(PackageCheck, APackageVerifiesOnlyWithTheKeyThatSignedIt) {
  TKeyPair key, other;
  const fs::path file = corvel::test::HomeDir() / "p.dat";
  WriteFile(file, "package");
  const TEd25519Signature signature = key.SignFile(file);
  std::string error;
  EXPECT_TRUE(VerifyPackage(file.string(), key.PublicKey(), signature, &error)) << error;
  EXPECT_FALSE(VerifyPackage(file.string(), other.PublicKey(), signature, &error));
  EXPECT_EQ(error, "bad signature");
  EXPECT_FALSE(VerifyPackage((corvel::test::HomeDir() / "none").string(), key.PublicKey(), signature, &error));
  EXPECT_EQ(error, "cannot read the package");
  // The build's own Deploy.xml ships no key: nothing verifies.
  EXPECT_FALSE(DeployedUpdateKey());
  // File and signature are good here, so the missing key is the reason that must be named.
  EXPECT_FALSE(VerifyPackage(file.string(), DeployedUpdateKey(), signature, &error));
  EXPECT_EQ(error, "no update key in Deploy.xml");
}

TEST(PackageCheck, TheSignatureFileBesideThePackage) {
  TKeyPair key;
  const std::string package = (corvel::test::HomeDir() / "U4711.dat").string();
  EXPECT_FALSE(ReadSignatureFile(package));
  const TEd25519Signature s = key.SignDigest(TSha256{});
  ASSERT_TRUE(WriteSignatureFile(package, s));
  EXPECT_EQ(ReadSignatureFile(package), s);
  // A file of the wrong length counts as no signature, just like a missing file.
  WriteFile(SignatureFilePath(package), "short");
  EXPECT_FALSE(ReadSignatureFile(package));
}

}  // namespace
}  // namespace renovar
