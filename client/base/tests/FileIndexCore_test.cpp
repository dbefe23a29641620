// Record and snapshot file names: BuildFilePath, ParseFilePath, ParseNameTime, ReplaceSeconds.

#include "client/base/FileIndexCore.h"

#include <gtest/gtest.h>

#include <cmath>

#include "client/base/tests/SqliteShell.h"
#include "compat/drives.h"
#include "tests/support/TestHome.h"

namespace corvel {
namespace {

// An impossible date fails the calling test but does not stop it; the result is then 0.
TDateTime At(int y, int mo, int d, int h, int mi, int s) {
  TDateTime t = 0;
  EXPECT_TRUE(compat::TryEncodeDateTime({y, mo, d, h, mi, s, 0}, &t));
  return t;
}

// A TDateTime counts days, so 0.5 / 86400 is half a second. Encoding a time as a fraction of a day
// leaves rounding errors that an exact comparison would trip over.
void ExpectSameSecond(TDateTime a, TDateTime b) {
  EXPECT_NEAR(a, b, 0.5 / 86400) << a << " vs " << b;
}

// A store index over a fresh file in the test's home; BuildFilePath needs only its folder word.
class FileNames : public ::testing::Test {
 protected:
  TStoreIndex pictures_{(test::Home() / "piData2.idx").string(), "", "PDB"};
  TStoreIndex videos_{(test::Home() / "fiData2.idx").string(), "", "FDB"};
};

TEST_F(FileNames, TheManualSnapshotExample) {
  TFileNameData d;
  // Drive number 4 plus 64 is 68, the character 'D'.
  d.drive = static_cast<char>(4 + 64);
  d.host = "192.168.1.64";
  d.channel = 0;
  d.type = 2;
  d.start = At(2012, 3, 5, 14, 7, 9);
  d.seconds = 0;
  d.extension = "JPG";
  // The name reads 2 (type), 01 (channel 0 plus one), 120305140709 (two-digit year to second),
  // 0000 (seconds).
  EXPECT_EQ(pictures_.BuildFilePath(d), "D:\\PDB\\192.168.1.64\\2011203051407090000.JPG");
}

// The name has no separators, so parsing depends on fixed widths: one digit for the type, two for
// the channel plus one, twelve for the start, four for the seconds. A value that needs one digit
// more still builds a path, but its fields can no longer be told apart.
TEST_F(FileNames, RoundTripsAndTheCasesThatCannot) {
  struct Case {
    const char* what;
    TFileNameData in;
    const char* path;
    bool round_trips;
  } cases[] = {
      {"recording",
       {'C', "10.0.0.7", 3, 1, At(2023, 12, 31, 23, 59, 58), 1800, "MPG"},
       "C:\\FDB\\10.0.0.7\\1042312312359581800.MPG",
       true},
      {"host name",
       {'E', "cam.example.org", 15, 4, At(2001, 1, 1, 0, 0, 0), 15, "MPG"},
       "E:\\FDB\\cam.example.org\\4160101010000000015.MPG",
       true},
      {"channel 98 is the last two-digit one",
       {'C', "h", 98, 0, At(2020, 2, 29, 12, 30, 0), 9999, "AVI"},
       "C:\\FDB\\h\\0992002291230009999.AVI",
       true},
      {"type 10 takes two digits",
       {'C', "h", 0, 10, At(2012, 3, 5, 14, 7, 9), 30, "MPG"},
       "C:\\FDB\\h\\10011203051407090030.MPG",
       false},
      {"channel 99 takes three digits",
       {'C', "h", 99, 1, At(2012, 3, 5, 14, 7, 9), 30, "MPG"},
       "C:\\FDB\\h\\11001203051407090030.MPG",
       false},
      {"seconds 10000 take five digits",
       {'C', "h", 0, 1, At(2012, 3, 5, 14, 7, 9), 10000, "MPG"},
       "C:\\FDB\\h\\10112030514070910000.MPG",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = videos_.BuildFilePath(c.in);
    EXPECT_EQ(path, c.path);
    TFileNameData out;
    // Parsing succeeds for the overlong names too, so the return value does not tell a caller that
    // the fields came back wrong.
    EXPECT_TRUE(ParseFilePath(path, out, false));
    const bool same = out.drive == c.in.drive && out.host == c.in.host && out.channel == c.in.channel &&
                      out.type == c.in.type && std::abs(out.start - c.in.start) < 0.5 / 86400 &&
                      out.seconds == c.in.seconds && out.extension == c.in.extension;
    // Compared with the flag rather than expected true, so a row marked false also fails if it
    // starts to round-trip.
    EXPECT_EQ(same, c.round_trips);
  }
}

TEST(ParseFilePath, MalformedNamesGiveDefaults) {
  const auto today = compat::DecodeDateTime(compat::Now());
  TFileNameData d;
  // Nineteen letters, the length of a regular name, so each field is present but none is a number.
  // Drive and host come from the folders and are still read.
  EXPECT_TRUE(ParseFilePath("X:\\FDB\\cam1\\xyzabcdefghijklmnop.MPG", d, false));
  EXPECT_EQ(d.drive, 'X');
  EXPECT_EQ(d.host, "cam1");
  EXPECT_EQ(d.type, 1);
  EXPECT_EQ(d.channel, 0);
  const auto start = compat::DecodeDateTime(d.start);
  // A time that is not digits falls back to midnight today, unlike the digits of an impossible
  // date below, which give a fixed day in 2010.
  EXPECT_EQ(start.year, today.year);
  EXPECT_EQ(start.month, today.month);
  EXPECT_EQ(start.day, today.day);
  EXPECT_EQ(start.hour * 3600 + start.minute * 60 + start.second, 0);
  EXPECT_EQ(d.seconds, 0);

  // 29 February of 2011 does not exist.
  EXPECT_TRUE(ParseFilePath("C:\\FDB\\h\\1011102291200000030.MPG", d, false));
  // Only the start is replaced; the seconds and extension after it are still read from the name.
  ExpectSameSecond(d.start, At(2010, 1, 1, 12, 0, 0));
  EXPECT_EQ(d.seconds, 30);
  EXPECT_EQ(d.extension, "MPG");

  // Hour 24 and minute 60 do not exist either.
  ExpectSameSecond(ParseNameTime("120305240000"), At(2010, 1, 1, 12, 0, 0));
  ExpectSameSecond(ParseNameTime("120305236000"), At(2010, 1, 1, 12, 0, 0));
  // The last second of a day is accepted, so the fallback starts only beyond the valid range.
  ExpectSameSecond(ParseNameTime("120305235959"), At(2012, 3, 5, 23, 59, 59));
}

TEST(ParseFilePath, NameOnlyKeepsDriveAndHost) {
  TFileNameData d;
  d.drive = 'Q';
  d.host = "kept";
  // The path names another drive and host on purpose: the values set above survive only if the
  // folders are ignored.
  EXPECT_TRUE(ParseFilePath("C:\\FDB\\other\\3021203051407090060.MPG", d, true));
  EXPECT_EQ(d.drive, 'Q');
  EXPECT_EQ(d.host, "kept");
  EXPECT_EQ(d.type, 3);
  // The name holds 02, one more than the channel.
  EXPECT_EQ(d.channel, 1);
  EXPECT_EQ(d.seconds, 60);
}

// A short value is padded with zeros (7 becomes 0007), and a name without a dot comes back
// unchanged. The folder part is optional.
TEST(ReplaceSeconds, ReplacesTheFourDigitsBeforeTheDot) {
  struct Case {
    const char* name;
    int seconds;
    const char* result;
  } cases[] = {
      {"C:\\FDB\\h\\1011203051407091800.MPG", 1234, "C:\\FDB\\h\\1011203051407091234.MPG"},
      {"1011203051407091800.MPG", 7, "1011203051407090007.MPG"},
      {"1011203051407091800.MPG", 12345, "1011203051407091234.MPG"},  // cut to four characters
      {"no dot here", 5, "no dot here"},
  };
  for (const auto& c : cases) EXPECT_EQ(TStoreIndex::ReplaceSeconds(c.name, c.seconds), c.result) << c.name;
}

TEST(LocalFilePath, MapsDriveLettersToTheirRecordFolders) {
  const auto disk = test::Home() / "disk3";
  std::filesystem::create_directories(disk);
  // Drive 3 is C, by the same count from 64 as above. Y is left out, so its path below comes back
  // empty.
  compat::SetDriveOverride({{3, disk, 1 << 30}});
  // The test never creates 1.MPG, so the mapping must not depend on the file being there.
  EXPECT_EQ(LocalFilePath("C:\\FDB\\h\\1.MPG"), disk / "FDB/h/1.MPG");
  EXPECT_EQ(LocalFilePath("c:\\FDB\\h\\1.MPG"), disk / "FDB/h/1.MPG");
  EXPECT_TRUE(LocalFilePath("Y:\\FDB\\h\\1.MPG").empty());
  EXPECT_EQ(LocalFilePath("/already/local"), std::filesystem::path("/already/local"));
  // The expectations above do not abort the test, so this runs even after one fails and the
  // override does not reach later tests.
  compat::ClearDriveOverride();
}

}  // namespace
}  // namespace corvel
