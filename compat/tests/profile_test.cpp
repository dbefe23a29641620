/*
 * Checks the reading and editing of INI files down to the exact bytes. Tests either let
 * ProfileFile create the file or plant its contents with WriteFileAtomically, then edit through
 * ProfileFile and compare what Bytes reads from disk. Callers pass and receive UTF-8, while the
 * file holds GB2312 unless it starts with a UTF-8 byte order mark. Edits are expected to leave all
 * other lines as they were, and text that would alter the file's structure is refused.
 */
#include "compat/profile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "compat/atomicfile.h"
#include "tests/support/TestHome.h"

namespace {

// Reads around ProfileFile, so that line ends, encoding and spelling are seen as stored and not as
// its own reader presents them.
std::string Bytes(const std::filesystem::path& file) {
  std::string bytes;
  compat::ReadWholeFile(file, &bytes);
  return bytes;
}

// "数据" in GB2312.
const std::string kShuJuGb = "\xCA\xFD\xBE\xDD";

TEST(Profile, WritesNewFileInTheAnsiCodePageWithCrLf) {
  const auto file = corvel::test::HomeDir() / "FTPInfo.dat";
  compat::ProfileFile ini(file);
  ASSERT_TRUE(ini.WriteString("FILES", "/home/数据/1.jpg", "127.0.0.1\\2026-12-18"));
  ASSERT_TRUE(ini.WriteString("FILES", "/b.jpg", "h\\d"));
  ASSERT_TRUE(ini.WriteInteger("MAP10001", "MapIndex", -1));
  // The two characters take four bytes in the file, where the UTF-8 of the call has six; the reads
  // below turn them back.
  EXPECT_EQ(Bytes(file), "[FILES]\r\n/home/" + kShuJuGb + "/1.jpg=127.0.0.1\\2026-12-18\r\n/b.jpg=h\\d\r\n" +
                             "[MAP10001]\r\nMapIndex=-1\r\n");
  EXPECT_EQ(ini.ReadString("FILES", "/home/数据/1.jpg"), "127.0.0.1\\2026-12-18");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"FILES", "MAP10001"}));
  EXPECT_EQ(ini.ReadSectionValues("files"),
            (compat::ProfileValues{{"/home/数据/1.jpg", "127.0.0.1\\2026-12-18"}, {"/b.jpg", "h\\d"}}));
}

TEST(Profile, NamesAreCaseBlindAndAKeyKeepsItsSpellingAndPlace) {
  const auto file = corvel::test::HomeDir() / "a.ini";
  ASSERT_TRUE(compat::WriteFileAtomically(file, "[Common]\r\nProduct=One\r\nVersion=1\r\n"));
  compat::ProfileFile ini(file);
  EXPECT_EQ(ini.ReadString("COMMON", "product"), "One");
  // The name matches regardless of case and just the value is replaced: the line stays first and
  // keeps the spelling "Product".
  ASSERT_TRUE(ini.WriteString("common", "PRODUCT", "Two"));
  EXPECT_EQ(Bytes(file), "[Common]\r\nProduct=Two\r\nVersion=1\r\n");
  EXPECT_TRUE(ini.ValueExists("COMMON", "VERSION"));
  EXPECT_FALSE(ini.ValueExists("COMMON", "Memo"));
  EXPECT_TRUE(ini.SectionExists("cOmMoN"));
}

// GBK's second bytes include ASCII letters: 丄 is 81 41 ("A") and 乤 is 81 61 ("a"). They are
// different characters, so the keys differ even though a byte-wise case fold would match them.
TEST(Profile, TheSecondByteOfADoubleByteCharacterIsNoLetter) {
  compat::ProfileFile ini(corvel::test::HomeDir() / "g.ini");
  ASSERT_TRUE(ini.WriteString("S", "丄", "first"));
  ASSERT_TRUE(ini.WriteString("S", "乤", "second"));
  EXPECT_EQ(ini.ReadString("S", "丄"), "first");
  EXPECT_EQ(ini.ReadString("S", "乤"), "second");
}

TEST(Profile, KeepsLinesItDoesNotTouchAndInsertsAfterTheSectionsLastKey) {
  const auto file = corvel::test::HomeDir() / "k.ini";
  // The line ends are bare LF, and the last line has none at all.
  const std::string before = "; made by hand\n[A]\nx = 1 \njunk line\n\n[B]\ny=2";
  ASSERT_TRUE(compat::WriteFileAtomically(file, before));
  compat::ProfileFile ini(file);
  // Spaces around the name and the value are dropped on reading, though the stored line keeps
  // them.
  EXPECT_EQ(ini.ReadString("A", "x"), "1");
  EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"x"}));
  ASSERT_TRUE(ini.WriteString("A", "z", "3"));
  ASSERT_TRUE(ini.WriteString("B", "w", "4"));
  ASSERT_TRUE(ini.WriteString("C", "v", "5"));
  // The new z follows x, the last key of [A], and so lands before the junk line. The unfinished
  // "y=2" first gets a line end, or w would run into it. Added lines end in CR LF even in this LF
  // file.
  EXPECT_EQ(Bytes(file), "; made by hand\n[A]\nx = 1 \nz=3\r\njunk line\n\n[B]\ny=2\r\nw=4\r\n[C]\r\nv=5\r\n");
}

TEST(Profile, ReadsAsTheProfileFunctionsDo) {
  const auto file = corvel::test::HomeDir() / "r.ini";
  ASSERT_TRUE(
      compat::WriteFileAtomically(file,
                                  "[S]\r\nq=\"quoted text\"\r\nsq='a'\r\nhalf=\"open\r\ndup=first\r\ndup=second\r\n"
                                  "neg=-1\r\nhex=0x1F\r\ndollar=$10\r\nbad=12a\r\nempty=\r\nbig=99999999999\r\n"
                                  "twice=--5\r\nsigns=+-5\r\nhexsign=0x-5\r\nmin=--9223372036854775808\r\n"
                                  "low=-2147483648\r\nbelow=-2147483649\r\nplus=+12\r\nhuge=-18446744073709551616\r\n"
                                  "[s]\r\nlater=hidden\r\n"));
  compat::ProfileFile ini(file);
  EXPECT_EQ(ini.ReadString("S", "q"), "quoted text");
  EXPECT_EQ(ini.ReadString("S", "sq"), "a");
  // Quotes are removed as a pair; a lone opening one belongs to the value.
  EXPECT_EQ(ini.ReadString("S", "half"), "\"open");
  EXPECT_EQ(ini.ReadString("S", "dup"), "first");
  EXPECT_EQ(ini.ReadString("S", "missing", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("S", "later", "none"), "none");  // only the first [S] counts
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"S"}));
  // The default 7 comes back for whatever is not one whole number within 32 bits: "12a" is not
  // read as 12, and a second sign spoils the number. The limit is exact: -2147483648 is read, one
  // less is not. "huge" is minus 2 to the 64th, which would wrap to 0 if overflow went unnoticed.
  const std::pair<const char*, int> ints[] = {{"neg", -1},        {"hex", 31},  {"dollar", 16}, {"bad", 7},
                                              {"empty", 7},       {"big", 7},   {"missing", 7}, {"q", 7},
                                              {"twice", 7},       {"signs", 7}, {"hexsign", 7}, {"min", 7},
                                              {"low", INT32_MIN}, {"below", 7}, {"plus", 12},   {"huge", 7}};
  for (const auto& [key, want] : ints) EXPECT_EQ(ini.ReadInteger("S", key, 7), want) << key;
}

TEST(Profile, DeletesKeysAndSections) {
  const auto file = corvel::test::HomeDir() / "d.ini";
  ASSERT_TRUE(compat::WriteFileAtomically(file, "[A]\r\na=1\r\nb=2\r\n[B]\r\nc=3\r\n[C]\r\nd=4\r\n"));
  compat::ProfileFile ini(file);
  bool existed = false;
  ASSERT_TRUE(ini.DeleteKey("a", "A", &existed));
  EXPECT_TRUE(existed);
  // Deleting what is not there still succeeds; only the flag tells the two outcomes apart.
  ASSERT_TRUE(ini.DeleteKey("A", "nope", &existed));
  EXPECT_FALSE(existed);
  ASSERT_TRUE(ini.EraseSection("b", &existed));
  EXPECT_TRUE(existed);
  ASSERT_TRUE(ini.EraseSection("Z", &existed));
  EXPECT_FALSE(existed);
  EXPECT_EQ(Bytes(file), "[A]\r\nb=2\r\n[C]\r\nd=4\r\n");
  // Unknown names in the list are passed over, and the header [C] stays although its last key is
  // gone.
  ASSERT_TRUE(ini.DeleteKeys("c", {"D", "none"}));
  ASSERT_TRUE(ini.DeleteKeys("missing", {"b"}));
  EXPECT_EQ(Bytes(file), "[A]\r\nb=2\r\n[C]\r\n");
}

TEST(Profile, MissingFileReadsEmptyAndStructureChangingTextIsRefused) {
  const auto file = corvel::test::HomeDir() / "none.ini";
  compat::ProfileFile ini(file);
  EXPECT_EQ(ini.ReadString("A", "b", "d"), "d");
  EXPECT_TRUE(ini.ReadSections().empty());
  // Each of these would read back as something else: "]" ends a header early, "=" ends a key
  // early, a leading "[" or ";" makes a header or a comment, and a line break in a value could
  // open a section [X].
  const std::tuple<const char*, const char*, const char*> refused[] = {
      {"", "k", "v"},   {"A]B", "k", "v"}, {"A\nB", "k", "v"},     {"A", "", "v"},   {"A", "k=1", "v"},
      {"A", "[k", "v"}, {"A", ";k", "v"},  {"A", "k", "v\r\n[X]"}, {"A", "k\n", "v"}};
  for (const auto& [section, key, value] : refused) {
    std::string error;
    EXPECT_FALSE(ini.WriteString(section, key, value, &error)) << section << "/" << key;
    EXPECT_FALSE(error.empty());
  }
  // Text GB2312 cannot hold (an emoji) is refused, not written as "?".
  EXPECT_FALSE(ini.WriteString("A", "k", "\xF0\x9F\x98\x80"));
  // The refusals must come before anything is written, so not even an empty file may be left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Profile, AUtf8FileStaysUtf8) {
  const auto file = corvel::test::HomeDir() / "u.ini";
  ASSERT_TRUE(compat::WriteFileAtomically(file, "\xEF\xBB\xBF[A]\r\nk=数据\r\n"));
  compat::ProfileFile ini(file);
  EXPECT_EQ(ini.ReadString("A", "k"), "数据");
  ASSERT_TRUE(ini.WriteString("A", "m", "数"));
  // The byte order mark decides the encoding: the added line is UTF-8 as well, and the mark is
  // kept, once.
  EXPECT_EQ(Bytes(file), "\xEF\xBB\xBF[A]\r\nk=数据\r\nm=数\r\n");
}

TEST(Profile, WritesOfManyThreadsToOneFileAreAllKept) {
  const auto file = corvel::test::HomeDir() / "t.ini";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread has a ProfileFile of its own, so a lock inside the object would not be enough. A
    // write rewrites a shared file, and two that overlapped would lose a key; all 8 times 10 must
    // be there at the end.
    threads.emplace_back([&file, t] {
      compat::ProfileFile ini(file);
      for (int i = 0; i < 10; ++i) ini.WriteInteger("S", "k" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(compat::ProfileFile(file).ReadSection("S").size(), 80u);
}

}  // namespace
