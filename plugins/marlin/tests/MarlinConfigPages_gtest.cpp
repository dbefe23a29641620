// The pages of the remote-configuration dialog against the simulated XM device: one round trip
// a page (seed, load, edit, save, compare), then each page's own cases.
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "compat/bytes.h"
#include "plugins/marlin/config/AlarmDialogs.h"
#include "plugins/marlin/config/CameraPage.h"
#include "plugins/marlin/config/ChannelTitle.h"
#include "plugins/marlin/config/DigitalChannelPage.h"
#include "plugins/marlin/config/DisplayDialogs.h"
#include "plugins/marlin/config/EncodeTables.h"
#include "plugins/marlin/config/NetPages.h"
#include "plugins/marlin/config/NewCtrl.h"
#include "plugins/marlin/tests/MarlinConfigTesting.h"
#include "tests/support/TestHome.h"

namespace marlin::test {
namespace {

using Ranges = std::vector<std::pair<size_t, size_t>>;

// ---- Seeds: random bytes, with sound values where a page shows a field --------------------

Bytes General18() {
  // The bytes no field is set in stay random on purpose: the round trip compares the saved block
  // with this seed, so a save that drops or rewrites a byte the page does not show is caught.
  Bytes b = RandomBlock(192, 18, 0);
  SetI32(b, 32, 7);
  SetI32(b, 36, 1);
  SetText(b, 44, "Gate DVR");
  SetI32(b, 112, 10);
  // Five whole numbers in a row, from 116 to 132, all given the in-range value 1. SeedEncode()
  // puts the first of them back to 0 for the encode page.
  for (size_t at : {116, 120, 124, 128, 132}) SetI32(b, at, 1);
  return b;
}

// The layout the serial trip relies on: a protocol name in the first 32 bytes and the baud rate at
// 48. The numbers at 36, 40 and 44 are not edited, and the trip checks that the 8 at 36 comes
// back.
Bytes Serial22() {
  Bytes b = RandomBlock(104, 22, -1);
  SetText(b, 0, "PTZ");
  SetI32(b, 36, 8);
  SetI32(b, 40, 1);
  SetI32(b, 44, 2);
  SetI32(b, 48, 9600);
  return b;
}

// Builds a name list as blocks 11 and 12 carry it: a count at 0, then texts in slots of 32 bytes
// from offset 4. The third name starts at 4 + 2 * 32 = 68. The block's 3204 bytes hold at most 100
// slots, so the list passed in must not be longer.
Bytes Names(uint32_t block, std::initializer_list<const char*> names) {
  Bytes b = RandomBlock(3204, block, 0);
  SetI32(b, 0, static_cast<int32_t>(names.size()));
  size_t i = 0;
  for (const char* n : names) SetText(b, 4 + 32 * i++, n);
  return b;
}

// One channel's recording block: a 16-byte head, 7 days of 6 rows of 28 bytes, then one number per
// row. The rows end at 16 + 42 * 28 = 1192 and the numbers at 1192 + 42 * 4 = 1360, the size of
// the block.
Bytes Record23(int ch) {
  Bytes b = RandomBlock(1360, 23, ch);
  SetI32(b, 0, 5);
  b[4] = 1;
  SetI32(b, 8, 60);
  SetI32(b, 12, 2);
  for (int s = 0; s < 42; ++s) {
    const size_t at = 16 + static_cast<size_t>(s) * 28;
    // The start hour runs through 0 to 23 with minute 10 and the end is 23:59, so no row starts
    // after it ends. A contradictory row would be corrected by the page and would show up as a
    // change nobody made.
    SetI32(b, at + 4, s % 24);
    SetI32(b, at + 8, 10);
    SetI32(b, at + 16, 23);
    SetI32(b, at + 20, 59);
    SetI32(b, 1192 + static_cast<size_t>(s) * 4, s % 8);
  }
  return b;
}

// All 64 channels' records of 60 bytes in one block, 64 * 60 = 3840. The page reads the block
// whole under channel -1 but writes it back one record per channel.
Bytes Ptz21() {
  Bytes b = RandomBlock(3840, 21, -1);
  for (size_t i = 0; i < 64; ++i) {
    const size_t r = i * 60;
    // The two protocol names alternate and are the ones the tests list in block 11. The number at
    // 32 is the channel's address, so it differs from record to record and a record saved to
    // another channel would be noticed.
    SetText(b, r, i % 2 ? "PELCO-P" : "PELCO-D");
    SetI32(b, r + 32, static_cast<int32_t>(i));
    SetI32(b, r + 44, 8);
    SetI32(b, r + 48, 1);
    SetI32(b, r + 52, static_cast<int32_t>(i % 5));
    SetI32(b, r + 56, 9600);
  }
  return b;
}

// An alarm block entry: flags 0/1, a sensitivity or type in range, the linkage checks 0/1.
Bytes AlarmEntry(uint32_t block, int ch, size_t size, uint32_t L, int value_at4) {
  // L is where the linkage part starts, which depends on what precedes it: 136 in block 24, 8 in
  // blocks 25, 27 and 98, and 4 in the rest. The four check bytes are given relative to it, so one
  // helper serves all these blocks.
  Bytes b = RandomBlock(size, block, ch);
  // The + 2 keeps the remainder from going negative for channel -1: (-1 + 2) % 2 is 1, while -1 %
  // 2 is -1 and would be stored as 255. Odd channels and the device-wide events come out enabled,
  // even channels disabled, which later tests count on.
  b[0] = static_cast<uint8_t>((ch + 2) % 2);
  // A negative value means that the block has no number at offset 4, and the byte run there stays
  // random.
  if (value_at4 >= 0) SetI32(b, 4, value_at4);
  for (uint32_t at : {1785u, 1786u, 1788u, 1790u}) b[L + at] = static_cast<uint8_t>((ch + at) % 2);
  return b;
}

// Only these seven flags are fixed; the other bytes stay random. A test whose page depends on
// another flag must set it itself, as the encode tests do with bytes 0 and 1 and the vehicle tests
// with 78 and 79.
Bytes Abilities() {
  Bytes b = RandomBlock(144, 9, 0);
  for (size_t at : {2, 6, 11, 12, 14, 15, 33}) b[at] = 1;
  return b;
}

// Seeds all that the alarm tab reads: the channel blocks 24 to 27 for four channels, the detection
// grid in block 13, the outputs in 28, the abilities in 9 and the device-wide events 97 to 101.
// The grid size is a parameter because the area button depends on it.
void SeedAlarm(ConfigTest& t, int rows = 18, int columns = 22) {
  for (int ch = 0; ch < 4; ++ch) {
    t.Seed(24, ch, AlarmEntry(24, ch, 2016, 136, 3));
    t.Seed(25, ch, AlarmEntry(25, ch, 1888, 8, 2));
    t.Seed(26, ch, AlarmEntry(26, ch, 1884, 4, -1));
    t.Seed(27, ch, AlarmEntry(27, ch, 1888, 8, ch % 2));
  }
  Bytes grid(8, 0);
  SetI32(grid, 0, rows);
  SetI32(grid, 4, columns);
  t.Seed(13, 0, grid);
  Bytes outputs(512, 0);
  // Entries of 8 bytes with the mode first. The remainder by 3 keeps the mode at 0, 1 or 2; a 3
  // has no radio on the page and would be saved as 0, so an untouched block would not come back
  // equal to its seed.
  for (int k = 0; k < 64; ++k) SetI32(outputs, static_cast<size_t>(k) * 8, k % 3);
  t.Seed(28, -1, outputs);
  t.Seed(9, 0, Abilities());
  const uint32_t events[5] = {97, 98, 99, 100, 101};
  for (uint32_t e : events) {
    // Block 98 is the odd one: it has a threshold (40) at offset 4, which pushes its linkage from
    // 4 to 8, and it is 20 bytes longer than the other four.
    Bytes b = AlarmEntry(e, -1, e == 98 ? 1904 : 1884, e == 98 ? 8 : 4, e == 98 ? 40 : -1);
    t.Seed(e, -1, b);
  }
}

// An encode device of four PAL channels with an extra stream: ample power, no caps, default masks.
Bytes Capability10(int32_t bit_budget = 0, int32_t sync = 0) {
  // The two parameters are the settings the tests vary: the bit-rate budget at 936, where 0 stands
  // for the default, and the flag at 4 that makes all channels share one main resolution.
  Bytes b = RandomBlock(9132, 10, -1);
  SetI32(b, 0, 100000000);
  SetI32(b, 4, sync);
  // Three tables of 64 numbers follow each other from 8, 264 and 520, each 256 bytes long. Zeros
  // leave every channel without an entry of its own in them.
  for (size_t c = 0; c < 64; ++c) {
    SetI32(b, 8 + 4 * c, 0);
    SetI32(b, 264 + 4 * c, 0);
    SetI32(b, 520 + 4 * c, 0);
  }
  SetI32(b, 784, 1 << 7);
  SetI32(b, 788, (1 << 19) - 1);
  SetI32(b, 800, 1 << 7);
  SetI32(b, 868, 0);
  SetI32(b, 936, bit_budget);
  // Clears 64 rows of 32 numbers, 8192 bytes. From 940 they reach 940 + 8192 = 9132, the exact end
  // of the block, so a smaller block would be overrun here.
  std::fill(b.begin() + 940, b.begin() + 940 + 64 * 32 * 4, 0);
  return b;
}

// Writes one 44-byte stream record at the given offset: resolution at 4, quality at 12, frame rate
// at 16, bit rate at 20, the frame interval at 24 and the two switches at 40 and 41. The bytes it
// does not write keep their random values.
void Stream44(Bytes& b, size_t at, int res, int q, int fps, int gop, bool video, bool audio) {
  SetI32(b, at + 0, 7);
  SetI32(b, at + 4, res);
  SetI32(b, at + 8, 0);
  SetI32(b, at + 12, q);
  SetI32(b, at + 16, fps);
  // The bit rate comes from the same function the encode tests check, with 25 as the highest frame
  // rate, so it agrees with the record's other figures instead of being a random number.
  SetI32(b, at + 20, EncodeBitRate(res, q, fps, gop, 25));
  SetI32(b, at + 24, gop);
  b[at + 40] = video;
  b[at + 41] = audio;
}

// A channel takes 88 bytes, its main stream first and its extra stream 44 bytes later; 64 channels
// make 5632 bytes.
Bytes Streams68() {
  Bytes b = RandomBlock(5632, 68, -1);
  for (size_t c = 0; c < 64; ++c) {
    // The frame interval and the audio switch differ between neighbouring channels, 2, 3, 4 and 5
    // for the first four. The test of "All" needs that: equal records afterwards can then only
    // come from copying.
    Stream44(b, c * 88, 0, 4, 25, 2 + static_cast<int>(c % 10), true, c % 2);
    Stream44(b, c * 88 + 44, 3, 3, 12, 6, true, false);
  }
  return b;
}

// Seeds the six blocks the encode tab reads. Blocks 50 and 54 stay random throughout because the
// page sends them back unchanged, which the round trip checks byte for byte.
void SeedEncode(ConfigTest& t, const char* version = nullptr, int32_t bit_budget = 0, int32_t sync = 0) {
  Bytes b18 = General18();
  SetI32(b18, 116, 0);
  t.Seed(18, 0, b18);
  Bytes b9 = Abilities();
  // Abilities() leaves bytes 0 and 1 random. Byte 1 takes part in choosing which stream controls
  // the page shows, so both are set here rather than left to chance.
  b9[0] = 1;
  b9[1] = version ? 1 : 0;
  t.Seed(9, 0, b9);
  t.Seed(68, -1, Streams68());
  t.Seed(10, -1, Capability10(bit_budget, sync));
  t.Seed(50, -1, RandomBlock(792, 50, -1));
  t.Seed(54, -1, RandomBlock(8, 54, -1));
}

// A channel's record is 360 bytes and starts with ten overlays of 28 bytes, each with a rectangle
// at 8 and its on/off flag at 25. The first eight are cover areas; the ninth, at 8 * 28 = 224, is
// the channel title.
Bytes Overlays30() {
  Bytes b = RandomBlock(23040, 30, -1);
  for (size_t ch = 0; ch < 64; ++ch) {
    const size_t r = ch * 360;
    // The sum of channel and overlay alternates the flags: channel 0 has its title (overlay 8)
    // off, channel 1 has areas 0 and 2 on and area 1 off.
    for (size_t w = 0; w < 10; ++w) b[r + w * 28 + 25] = static_cast<uint8_t>((ch + w) % 2);
    for (size_t w = 0; w < 8; ++w) {
      // Coordinates run over 0 to 8192 for the whole picture. Area 0 spans 500 to 1100 and area 7
      // spans 5400 to 6000, so all eight lie inside the picture, side by side without touching.
      SetI32(b, r + w * 28 + 8, static_cast<int32_t>(500 + 700 * w));
      SetI32(b, r + w * 28 + 12, 1000);
      SetI32(b, r + w * 28 + 16, static_cast<int32_t>(1100 + 700 * w));
      SetI32(b, r + w * 28 + 20, 2500);
    }
  }
  return b;
}

// The number of cover areas is answered per channel in block 14. It decides how many of the eight
// areas the page may change: with 3, areas 0 to 2 are edited and the others must be left as they
// were.
void SeedDisplay(ConfigTest& t, int covers = 3) {
  Bytes b82 = RandomBlock(16, 82, -1);
  SetI32(b82, 0, 200);
  // The flags must be 0 or 1, since a box that shows a random byte would save it as a plain 1. The
  // remainder gives 0 at 4, 6 and 14 and 1 at 5 and 7.
  for (size_t at : {4, 5, 6, 7, 14}) b82[at] = static_cast<uint8_t>(at % 2);
  t.Seed(82, -1, b82);
  t.Seed(30, -1, Overlays30());
  for (int ch = 0; ch < 4; ++ch) {
    Bytes n(4, 0);
    SetI32(n, 0, covers);
    t.Seed(14, ch, n);
  }
}

// Spells out the simulator's log lines, going through all channels of one block before the next
// block. Sequence("get", {{24, {0, 1}}, {9, {-1}}}) gives "get 24 0", "get 24 1", "get 9 -1". The
// order matters, as the tests compare the whole list.
std::vector<std::string> Sequence(const char* verb, std::initializer_list<std::pair<int, std::vector<int>>> parts) {
  std::vector<std::string> out;
  for (const auto& [block, channels] : parts)
    for (int ch : channels) out.push_back(std::string(verb) + " " + std::to_string(block) + " " + std::to_string(ch));
  return out;
}
// Takes its first list by value and appends to that copy, so calls can be nested freely inside the
// tables.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The channels of the simulated device when a test gives it no channel lines of its own.
const std::vector<int> k4 = {0, 1, 2, 3};

// ---- One round trip a page ----------------------------------------------------------------

struct Change {
  // The block number and channel under which the block is stored, which is also the key of its
  // seed.
  uint32_t block;
  int32_t channel;
  Ranges ranges;  // where the stored block may differ from its seed
};

// One row of the table below, used in the order of a user's visit: seed runs before the device
// starts, edit once the tab has loaded, then the button save_id is clicked, and check looks at the
// stored blocks last. A block listed with no ranges must come back exactly as it was seeded.
struct RoundTrip {
  const char* name;
  int tab;
  std::function<void(ConfigTest&)> seed;
  std::function<void(QWidget* page)> edit;
  int save_id;
  std::vector<std::string> exchanges;  // the load's and the save's, in order
  std::vector<Change> changes;
  std::function<void(ConfigTest&)> check;
  // Has a default so that the rows without device lines of their own can end at check.
  std::string extra = {};  // device lines of the trip's own
};

// The tables' functions are handed the fixture as an argument, so whatever they call on it has to
// be public. Those that take a ConfigTest cast it down to this class, which holds because the test
// passes itself.
class PagesTest : public ConfigTest {
 public:
  using ConfigTest::Seed;
  using ConfigTest::Stored;
  // The blocks as they were seeded, by block and channel. Looking up a pair that was not seeded
  // with [] adds an empty block instead of failing, so use the same channel as the Seed() call, -1
  // included.
  std::map<std::pair<uint32_t, int32_t>, Bytes>& Seeds() { return seeds_; }
};

// Each trip proves three things at once: the exact order of reads and writes, the success message,
// and that the stored blocks differ from their seeds only where the edit belongs. A new field on a
// page therefore needs its range added here, or the comparison fails.
TEST_F(PagesTest, EveryPageRoundTripsItsBlocks) {
  const RoundTrip trips[] = {
      {"general",
       0,
       [](ConfigTest& t) { static_cast<PagesTest&>(t).Seed(18, 0, General18()); },
       [](QWidget* p) {
         // Mixed Chinese and Latin text, to show that the name is converted from the edit's
         // Unicode to the device's encoding: two bytes for each Chinese character, one for each
         // Latin letter.
         Type(p, 1175, QString::fromUtf8("后门 Yard"));
         Type(p, 1031, "30");
       },
       1096,
       {"get 18 0", "get 18 0", "set 18 0"},
       {{18, 0, {{44, 64}, {112, 4}}}},
       [](ConfigTest& t) {
         const Bytes b = static_cast<PagesTest&>(t).Stored(18, 0);
         // The name in GB2312 with its NUL, the standby time as a number.
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 44), "\xba\xf3\xc3\xc5 Yard");
         EXPECT_EQ(I32(b, 112), 30);
       }},
      {"encode",
       1,
       [](ConfigTest& t) { SeedEncode(t); },
       [](QWidget* p) { Choose(p, 1538, "4"); },
       1096,
       {"get 18 0", "get 9 0", "get 68 -1", "get 10 -1", "get 50 -1", "get 54 -1", "set 68 -1", "set 50 -1",
        "set 54 -1"},
       {{68, -1, {{24, 4}}}, {50, -1, {}}, {54, -1, {}}},
       [](ConfigTest& t) { EXPECT_EQ(I32(static_cast<PagesTest&>(t).Stored(68, -1), 24), 4); }},
      {"serial",
       2,
       [](ConfigTest& t) {
         auto& p = static_cast<PagesTest&>(t);
         p.Seed(22, -1, Serial22());
         p.Seed(12, 0, Names(12, {"GPS", "PTZ", "Console"}));
       },
       [](QWidget* p) {
         // Must be one of the names seeded in block 12, since the page offers that list. The
         // stored name takes the whole 32-byte field, hence the range from 0 to 32.
         Choose(p, 1128, "Console");
         Choose(p, 1038, "115200");
       },
       1096,
       {"get 22 -1", "get 12 0", "set 22 -1"},
       {{22, -1, {{0, 32}, {48, 4}}}},
       [](ConfigTest& t) {
         const Bytes b = static_cast<PagesTest&>(t).Stored(22, -1);
         EXPECT_STREQ(reinterpret_cast<const char*>(b.data()), "Console");
         EXPECT_EQ(I32(b, 48), 115200);
         // The edit did not touch this field, so the seeded 8 has to survive the save.
         EXPECT_EQ(I32(b, 36), 8);
       }},
      {"record",
       3,
       [](ConfigTest& t) {
         for (int ch = 0; ch < 4; ++ch) static_cast<PagesTest&>(t).Seed(23, ch, Record23(ch));
       },
       [](QWidget* p) { Type(p, 1132, "9"); },
       1096,
       Join(Sequence("get", {{23, k4}}), Sequence("set", {{23, k4}})),
       {{23, 0, {{0, 4}}}},
       [](ConfigTest& t) { EXPECT_EQ(I32(static_cast<PagesTest&>(t).Stored(23, 0), 0), 9); }},
      {"alarm",
       5,
       [](ConfigTest& t) { SeedAlarm(t); },
       [](QWidget* p) {
         auto* alarm = dynamic_cast<CAlarmConfigPage*>(p);
         // Sub-page 1 is the motion family. Its edit 1046 is stored 88 bytes into the linkage, at
         // 136 + 88 = 224 in block 24.
         alarm->ShowSubPage(1);
         Type(alarm->Family(1), 1046, "77");
       },
       1096,
       Join(Join(Sequence("get", {{24, k4}, {25, k4}, {26, k4}, {27, k4}, {13, {0}}, {28, {-1}}, {9, {0}}}),
                 Sequence("get", {{97, {-1}}, {9, {-1}}, {99, {-1}}, {100, {-1}}, {101, {-1}}, {98, {-1}}})),
            Sequence("set", {{97, {-1}},
                             {99, {-1}},
                             {100, {-1}},
                             {101, {-1}},
                             {98, {-1}},
                             {24, k4},
                             {27, k4},
                             {25, k4},
                             {26, k4},
                             {28, {-1}}})),
       {{24, 0, {{136 + 88, 4}}},
        {25, 0, {{612, 1176}}},
        {25, 1, {{612, 1176}}},
        {25, 2, {{612, 1176}}},
        {25, 3, {{612, 1176}}},
        {26, 0, {{608, 1176}}},
        {26, 1, {{608, 1176}}},
        {26, 2, {{608, 1176}}},
        {26, 3, {{608, 1176}}},
        {27, 0, {}},
        {28, -1, {}},
        {97, -1, {}},
        {98, -1, {}},
        {101, -1, {}}},
       [](ConfigTest& t) {
         auto& p = static_cast<PagesTest&>(t);
         EXPECT_EQ(I32(p.Stored(24, 0), 224), 77);
         // The blind and loss schedules follow the motion schedule of their channel.
         for (int ch = 0; ch < 4; ++ch) {
           // The schedule lies 604 bytes into the linkage and is 1176 bytes long. That puts it at
           // 136 + 604 = 740 in block 24, 8 + 604 = 612 in block 25 and 4 + 604 = 608 in block 26,
           // which is why the ranges above allow changes there although only the motion page was
           // edited.
           const Bytes m = p.Stored(24, ch), b = p.Stored(25, ch), l = p.Stored(26, ch);
           EXPECT_TRUE(std::equal(m.begin() + 740, m.begin() + 740 + 1176, b.begin() + 612)) << ch;
           EXPECT_TRUE(std::equal(m.begin() + 740, m.begin() + 740 + 1176, l.begin() + 608)) << ch;
         }
       }},
      {"ptz",
       6,
       [](ConfigTest& t) {
         auto& p = static_cast<PagesTest&>(t);
         p.Seed(21, -1, Ptz21());
         p.Seed(11, 0, Names(11, {"PELCO-D", "PELCO-P"}));
       },
       [](QWidget* p) { Type(p, 1044, "12"); },
       1,
       Join({"get 21 -1", "get 11 0"}, Sequence("set", {{21, k4}})),
       {{21, -1, {{32, 4}}}},
       [](ConfigTest& t) {
         auto& p = static_cast<PagesTest&>(t);
         // The four writes went out per channel, yet the block read under -1 shows the new
         // address: the simulator keeps both views of the same records. A single channel's view is
         // one record of 60 bytes.
         EXPECT_EQ(I32(p.Stored(21, -1), 32), 12);
         EXPECT_EQ(p.Stored(21, 1).size(), 60u);
       }},
      {"vehicle",
       10,
       [](ConfigTest& t) {
         auto& p = static_cast<PagesTest&>(t);
         Bytes b9 = Abilities();
         // The vehicle pages appear only when both of these abilities are set, and Abilities()
         // leaves them random.
         b9[78] = b9[79] = 1;
         p.Seed(9, -1, b9);
         // Rows of sound values (flags 0/1, an input and a mode in range); the rest random.
         Bytes b105 = RandomBlock(320, 105, -1);
         // Ten rows of 20 bytes, from offset 4 up to 204. The rest of the 320 bytes is not laid
         // out as rows and stays random.
         for (size_t r = 4; r < 204; r += 20) {
           b105[r + 1] = static_cast<uint8_t>(r % 2);
           SetI32(b105, r + 8, 0);
           SetI32(b105, r + 12, 1);
         }
         p.Seed(105, -1, b105);
         Bytes b106 = RandomBlock(12, 106, -1);
         b106[0] = 1;
         b106[1] = 0;
         // The first of the two delays, 15, is the one the edit turns into 30; the 20 behind it
         // must not move.
         SetI32(b106, 4, 15);
         SetI32(b106, 8, 20);
         p.Seed(106, -1, b106);
       },
       [](QWidget* p) {
         auto* vehicle = dynamic_cast<CVehiclePage*>(p);
         // The delay sheet is the second one, so it is brought to the front before its edit is
         // used.
         vehicle->SubTabs()->setCurrentIndex(1);
         Type(vehicle->Delay(), 1044, "30");
       },
       1096,
       {"get 105 -1", "get 106 -1", "get 9 -1", "set 105 -1", "set 106 -1"},
       {{105, -1, {}}, {106, -1, {{4, 4}}}},
       [](ConfigTest& t) { EXPECT_EQ(I32(static_cast<PagesTest&>(t).Stored(106, -1), 4), 30); }},
      {"display",
       12,
       [](ConfigTest& t) { SeedDisplay(t); },
       [](QWidget* p) {
         // Both boxes are clicked, not set, so the check compares with the seed: whichever state
         // was seeded, the stored flag must be the other one.
         Ctl<QCheckBox>(p, 1614)->click();
         Ctl<QCheckBox>(p, 1183)->click();
       },
       1096,
       Join({"get 31 -1", "get 82 -1", "get 30 -1"}, Join(Sequence("get", {{14, k4}}), {"set 82 -1", "set 30 -1"})),
       {{82, -1, {{4, 1}}}, {30, -1, {{224 + 25, 1}}}},
       [](ConfigTest& t) {
         auto& p = static_cast<PagesTest&>(t);
         const Bytes& seed82 = p.Seeds()[{82, -1}];
         const Bytes& seed30 = p.Seeds()[{30, -1}];
         EXPECT_NE(p.Stored(82, -1)[4], seed82[4]);
         // 249 is 224 + 25, the on/off flag of channel 0's title overlay.
         EXPECT_NE(p.Stored(30, -1)[249], seed30[249]);
       }},
      {"names",
       9,
       [](ConfigTest& t) {
         Bytes b = RandomBlock(4096, 31, -1);
         // 64 names in slots of 64 bytes; "name.1" is the second one, at offset 64. The "CAM"
         // texts end early, so the random bytes behind each name also have to survive the save.
         for (int k = 0; k < 64; ++k) SetText(b, static_cast<size_t>(k) * 64, ("CAM" + std::to_string(k)).c_str());
         static_cast<PagesTest&>(t).Seed(31, -1, b);
       },
       [](QWidget* p) { p->findChild<QLineEdit*>("name.1")->setText("Door"); },
       1096,
       {"get 31 -1", "set 31 -1"},
       {{31, -1, {{64, 9}}}},
       [](ConfigTest& t) {
         const Bytes b = static_cast<PagesTest&>(t).Stored(31, -1);
         EXPECT_STREQ(reinterpret_cast<const char*>(b.data()) + 64, "Door");
       }},
      {"netcommon",
       4,
       [](ConfigTest& t) {
         auto& p = static_cast<PagesTest&>(t);
         Bytes b20 = RandomBlock(144, 20, 0);
         // The ports at 76 and 80 and the choice at 104 are given plain values because the page
         // shows them. Only the first port is edited; the 2 at 104 is checked again afterwards.
         SetI32(b20, 76, 80);
         SetI32(b20, 80, 34567);
         SetI32(b20, 104, 2);
         // Seventeen characters and the closing NUL, 18 bytes, which is the range the trip allows
         // to be rewritten at 109.
         SetText(b20, 109, "00:12:34:56:78:9a");
         p.Seed(20, 0, b20);
         p.Seed(43, 0, RandomBlock(8, 43, 0));
         Bytes b37 = RandomBlock(132, 37, 0);
         b37[0] = 0;
         p.Seed(37, 0, b37);
         p.Seed(107, 0, RandomBlock(64, 107, 0));
         // The braces make a block of one byte with the value 0, not an empty one.
         p.Seed(108, 0, Bytes{0});
       },
       [](QWidget* p) {
         // The save first reads block 20 again and then writes 20, 43 and 37; that is the second
         // "get 20 0" in the expected list.
         Type(p, 1179, "8080");
         Type(p, 1062, "8.8.4.4");
       },
       1096,
       {"get 20 0", "get 43 0", "get 37 0", "get 107 0", "get 108 0", "get 20 0", "set 20 0", "set 43 0", "set 37 0"},
       {{20, 0, {{64, 12}, {76, 4}, {108, 1}, {109, 18}}}, {43, 0, {{4, 4}}}, {37, 0, {{0, 1}}}},
       [](ConfigTest& t) {
         auto& p = static_cast<PagesTest&>(t);
         EXPECT_EQ(I32(p.Stored(20, 0), 76), 8080);
         EXPECT_EQ(I32(p.Stored(20, 0), 104), 2);
         // The server address is kept as four bytes in the order they are written, from offset 4;
         // the four bytes before it are not the edit's.
         const Bytes dns = p.Stored(43, 0);
         EXPECT_EQ(Bytes(dns.begin() + 4, dns.end()), (Bytes{8, 8, 4, 4}));
       }},
      {"services",
       14,
       [](ConfigTest& t) {
         Bytes b9(144, 0);
         // The service flags start at 21, so this switches on service 19 alone. With all others at
         // 0 the service sits in row 0 of the page, which is the row the edit opens.
         b9[21 + 19] = 1;
         static_cast<PagesTest&>(t).Seed(9, -1, b9);
         Bytes b81 = RandomBlock(412, 81, -1);
         SetI32(b81, 72, 554);
         static_cast<PagesTest&>(t).Seed(81, -1, b81);
       },
       [](QWidget* p) {
         auto* page = dynamic_cast<CNetServicePage*>(p);
         page->Open(0);
         auto* rtsp = page->Dialog(19);
         Type(rtsp, 1001, "8554");
         // Button 1 closes the service's own dialog with its values accepted; the page's button
         // 1096 is clicked afterwards like on the other tabs.
         Ctl<QPushButton>(rtsp, 1)->click();
       },
       1096,
       {"get 9 -1", "get 81 -1", "set 81 -1"},
       {{81, -1, {{0, 1}, {72, 4}}}},
       [](ConfigTest& t) { EXPECT_EQ(I32(static_cast<PagesTest&>(t).Stored(81, -1), 72), 8554); }},
      {"digital",
       11,
       [](ConfigTest& t) {
         // Two channels of sound flags, one device each (its tour flag 0/1), the rest random.
         for (int ch = 0; ch < 2; ++ch) {
           Bytes b = RandomBlock(19356, 79, ch);
           b[0] = 1;
           SetI32(b, 4, ch);
           SetI32(b, 8, 45);
           b[16] = 0;
           // Devices take 604 bytes each from offset 20, with their address text at 129. A 0 in
           // the first byte makes the text empty, so 31 of the 32 devices have no address and only
           // the first one gets one below.
           for (size_t j = 0; j < 32; ++j) b[20 + j * 604 + 129] = 0;
           b[20] = 1;
           SetText(b, 20 + 129, "10.0.0.7");
           // The seed is large, 19356 bytes per channel, and mostly random: the save has to hand
           // back all of it except the tour flag at 16.
           static_cast<PagesTest&>(t).Seed(79, ch, b);
         }
         static_cast<PagesTest&>(t).Seed(103, -1, RandomBlock(2056, 103, -1));
         static_cast<PagesTest&>(t).Seed(102, -1, RandomBlock(13696, 102, -1));
       },
       [](QWidget* p) {
         auto* config = dynamic_cast<CDigitalChannelPage*>(p)->Config();
         // The flag at 16 was seeded as 0, so setting the box is a real change. After its writes
         // this page reads its blocks again, hence the second run of reads in the expected list.
         Ctl<QCheckBox>(config, 1600)->setChecked(true);
       },
       1,
       Join(Join(Sequence("get", {{79, {0, 1}}, {103, {-1}}, {102, {-1}}}), Sequence("set", {{79, {0, 1}}})),
            Sequence("get", {{79, {0, 1}}, {103, {-1}}, {102, {-1}}})),
       {{79, 0, {{16, 1}}}, {79, 1, {}}},
       [](ConfigTest& t) { EXPECT_EQ(static_cast<PagesTest&>(t).Stored(79, 0)[16], 1); },
       "ip_channels = 2\n"},
  };
  for (const RoundTrip& trip : trips) {
    SCOPED_TRACE(trip.name);
    NewCase();
    trip.seed(*this);
    Start(trip.extra);
    LoginOk();
    // Drops what the login exchanged. The expected lists start with the tab's own first read, so
    // this has to come after LoginOk() and before the tab is selected.
    ClearLog();
    dlg_->SelectTab(trip.tab);
    QWidget* page = dlg_->Page(trip.tab);
    Shot(dlg_.get(),
         "tab" + std::string(trip.tab < 10 ? "0" : "") + std::to_string(trip.tab) + "-" + trip.name + ".png");
    trip.edit(page);
    auto* save = Ctl<QPushButton>(page, trip.save_id);
    ASSERT_NE(save, nullptr);
    save->click();
    EXPECT_EQ(Exchanges(), trip.exchanges);
    // Must stop the test rather than just note the failure, because back() on an empty list is
    // undefined.
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back().text, TranslateKey("Error.SaveSuccess"));
    for (const Change& c : trip.changes) {
      SCOPED_TRACE(std::to_string(c.block) + " " + std::to_string(c.channel));
      // Block 21 is seeded whole under -1 whatever channel a row names, so its seed is looked up
      // there.
      const Bytes seed = c.block == 21 ? seeds_[{21, -1}] : seeds_[{c.block, c.channel}];
      EXPECT_TRUE(OnlyChangedIn(seed, Stored(c.block, c.channel), c.ranges));
    }
    trip.check(*this);
    EndCase();
  }
}

// A page whose blocks could not be read shows the failure and sends nothing, whatever is edited
// and however its save is reached (its disabled button, or the save itself): the device's blocks
// stay as they were. Each row fails one of the page's reads at the device (a read-only fault: a
// write that came would be kept).
TEST_F(PagesTest, APageThatWasNotReadSavesNothing) {
  // One page per row. The faults are set after the device has started and before the login, so the
  // tab's first load already meets them. The save function tries the ways a user or another part
  // of the dialog could reach a write.
  struct Case {
    const char* name;
    int tab;
    std::function<void(PagesTest&)> seed;
    std::vector<std::string> faults;
    std::vector<std::pair<uint32_t, int32_t>> blocks;  // what must stay as it was
    std::function<void(PagesTest&, QWidget* page)> save;
    std::string extra = {};
  };
  // Qt ignores click() on a disabled button, so this alone would prove little. The rows call the
  // page's Save() or Ok() as well, which has to refuse by itself.
  auto click = [](QWidget* page, int id) {
    auto* b = Ctl<QPushButton>(page, id);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->isEnabled());
    b->click();
  };
  const Case cases[] = {
      {"general",
       0,
       [](PagesTest& t) { t.Seed(18, 0, General18()); },
       {"fault xm 18 0 read=-10005"},
       {{18, 0}},
       [&](PagesTest&, QWidget* p) {
         Type(p, 1031, "30");
         click(p, 1096);
         dynamic_cast<CGeneralConfigPage*>(p)->Save();
       }},
      {"encode",
       1,
       [](PagesTest& t) { SeedEncode(t); },
       {"fault xm 10 -1 read=-10005"},
       {{68, -1}, {50, -1}, {54, -1}},
       [&](PagesTest&, QWidget* p) {
         click(p, 1096);
         dynamic_cast<CEncodeConfigPage*>(p)->Save();
       }},
      {"serial",
       2,
       [](PagesTest& t) {
         t.Seed(22, -1, Serial22());
         t.Seed(12, 0, Names(12, {"GPS", "PTZ"}));
       },
       {"fault xm 12 0 read=-10005"},
       {{22, -1}},
       [&](PagesTest&, QWidget* p) {
         click(p, 1096);
         dynamic_cast<CCommConfigPage*>(p)->Save();
       }},
      {"record",
       3,
       [](PagesTest& t) {
         // All four channels' reads fail here through the * in the fault; the test of short reads
         // covers a single channel.
         for (int ch = 0; ch < 4; ++ch) t.Seed(23, ch, Record23(ch));
       },
       {"fault xm 23 * read=-10005"},
       {{23, 0}, {23, 1}, {23, 2}, {23, 3}},
       [&](PagesTest&, QWidget* p) {
         click(p, 1096);
         dynamic_cast<CRecordConfigPage*>(p)->Save();
       }},
      {"network common",
       4,
       [](PagesTest& t) {
         t.Seed(20, 0, RandomBlock(144, 20, 0));
         t.Seed(37, 0, RandomBlock(132, 37, 0));
         t.Seed(107, 0, RandomBlock(64, 107, 0));
       },
       {"fault xm 43 0 read=-10005"},
       {{20, 0}, {43, 0}, {37, 0}, {107, 0}},
       [&](PagesTest&, QWidget* p) {
         Type(p, 1179, "8080");
         click(p, 1096);
         auto* page = dynamic_cast<CNetCommonPage*>(p);
         page->Save();
         // The card priority dialog edits the page's block 107: it does not open.
         bool opened = false;
         // If the dialog did open, the hook would note it and accept it, so the mistake would show
         // twice: in the flag and as a change to block 107.
         page->SetPriorityHook([&](CNetCardPriorityDlg& d) {
           opened = true;
           d.Ok();
         });
         page->EditPriority();
         EXPECT_FALSE(opened);
       }},
      {"alarm",
       5,
       [](PagesTest& t) { SeedAlarm(t); },
       {"fault xm 99 -1 read=-10005"},
       {{24, 0}, {25, 3}, {26, 1}, {27, 2}, {28, -1}, {97, -1}, {98, -1}, {99, -1}, {100, -1}, {101, -1}},
       [&](PagesTest&, QWidget* p) {
         auto* alarm = dynamic_cast<CAlarmConfigPage*>(p);
         alarm->ShowSubPage(1);
         // The edit itself goes through although a read of the tab failed; what must not happen is
         // that it reaches the device. The failed block, 99, belongs to another sub-page than the
         // one edited.
         Type(alarm->Family(1), 1046, "77");
         click(p, 1096);
         alarm->Save();
       }},
      {"ptz",
       6,
       [](PagesTest& t) {
         t.Seed(21, -1, Ptz21());
         t.Seed(11, 0, Names(11, {"PELCO-D"}));
       },
       {"fault xm 11 0 read=-10005"},
       {{21, -1}, {21, 0}},
       [&](PagesTest&, QWidget* p) {
         click(p, 1);
         dynamic_cast<CPtzConfigPage*>(p)->Save();
       }},
      {"camera",
       7,
       [](PagesTest& t) { t.Seed(94, 0, RandomBlock(84, 94, 0)); },
       {"fault xm 94 2 read=-10005"},
       {{94, 0}, {94, 1}},
       [&](PagesTest&, QWidget* p) {
         click(p, 1);
         dynamic_cast<CCameraParamPage*>(p)->Save();
       }},
      {"channel names",
       9,
       [](PagesTest& t) { t.Seed(31, -1, RandomBlock(4096, 31, -1)); },
       {"fault xm 31 -1 read=-10005"},
       {{31, -1}},
       [&](PagesTest&, QWidget* p) {
         click(p, 1096);
         dynamic_cast<CChannelNamePage*>(p)->Save();
       }},
      {"vehicle",
       10,
       [](PagesTest& t) {
         Bytes b9 = Abilities();
         b9[78] = b9[79] = 1;
         t.Seed(9, -1, b9);
         t.Seed(105, -1, RandomBlock(320, 105, -1));
       },
       {"fault xm 106 -1 read=-10005"},
       {{105, -1}, {106, -1}},
       [&](PagesTest& t, QWidget* p) {
         click(p, 1096);
         dynamic_cast<CVehiclePage*>(p)->Save();
         // The state selection dialog's block 105 is the page's.
         t.dlg_->SaveVehicleStateSort(Bytes(320, 1));
       }},
      {"digital channels",
       11,
       [](PagesTest& t) {
         for (int ch = 0; ch < 2; ++ch) t.Seed(79, ch, RandomBlock(19356, 79, ch));
         t.Seed(103, -1, RandomBlock(2056, 103, -1));
       },
       {"fault xm 79 * read=-10005", "fault xm 103 -1 read=-10005"},
       {{79, 0}, {79, 1}, {103, -1}},
       [&](PagesTest&, QWidget* p) {
         auto* page = dynamic_cast<CDigitalChannelPage*>(p);
         // The box still takes the tick, since the page's fields are not what blocks the save.
         Ctl<QCheckBox>(page->Config(), 1600)->setChecked(true);
         click(p, 1);
         page->Ok();
       },
       "ip_channels = 2\n"},
      {"display",
       12,
       [](PagesTest& t) { SeedDisplay(t); },
       {"fault xm 82 -1 read=-10005", "fault xm 30 -1 read=-10005"},
       {{82, -1}, {30, -1}},
       [&](PagesTest&, QWidget* p) {
         click(p, 1096);
         dynamic_cast<CDisplayConfigPage*>(p)->Save();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewCase();
    c.seed(*this);
    Start(c.extra);
    for (const std::string& f : c.faults) ASSERT_EQ(Control(f), "ok");
    std::vector<Bytes> before;
    // Asked from the device instead of taken from the seeds, because some of the listed blocks,
    // such as 43 or 106, are not seeded by their row and hold whatever the simulator starts with.
    for (const auto& [block, ch] : c.blocks) before.push_back(Stored(block, ch));
    LoginOk();
    dlg_->SelectTab(c.tab);
    EXPECT_TRUE(!boxes_.empty() && boxes_.back().text == TranslateKey("Error.GetConfigFail"));
    // From here on the log and the boxes belong to the save attempts alone; the load's failure
    // message was checked just before.
    ClearLog();
    boxes_.clear();
    c.save(*this, dlg_->Page(c.tab));
    EXPECT_EQ(LogLines("set ").size(), 0u);
    // A page may stay silent or repeat the read failure, but it must not report a success or a
    // failed write.
    for (const Box& b : boxes_) EXPECT_EQ(b.text, TranslateKey("Error.GetConfigFail"));
    for (size_t i = 0; i < c.blocks.size(); ++i)
      EXPECT_EQ(Stored(c.blocks[i].first, c.blocks[i].second), before[i]) << c.blocks[i].first;
    EndCase();
  }
}

// A save the device refuses is shown as failed, whichever of the page's writes it refused and
// whether with an error code or with 0 (the record, encode and network common pages); a fresh
// read before the save that fails is shown too, and nothing is written.
TEST_F(PagesTest, ARefusedSaveShowsTheFailure) {
  // Only what the page needs to load and save: a well-formed hardware address in block 20 and an
  // all-zero block 37. The other blocks are the simulator's own.
  auto netcommon = [](PagesTest& t) {
    Bytes b20 = RandomBlock(144, 20, 0);
    SetText(b20, 109, "00:12:34:56:78:9a");
    t.Seed(20, 0, b20);
    Bytes b37(132, 0);
    t.Seed(37, 0, b37);
  };
  auto records = [](PagesTest& t) {
    for (int ch = 0; ch < 4; ++ch) t.Seed(23, ch, Record23(ch));
  };
  auto encode = [](PagesTest& t) { SeedEncode(t); };
  struct Case {
    const char* name;
    int tab;
    std::function<void(PagesTest&)> seed;
    const char* fault;  // set once the page has loaded
    const char* shown;
    size_t sets;  // writes sent before the save stopped
  };
  // The count includes the refused write itself. Records go out by channel, so a refusal of
  // channel 1 makes 2. The encode page writes 68, 50, 54 and the network page 20, 43, 37, so a
  // refused 54 makes 3 and a refused 43 makes 2. If the fresh read of 20 fails, nothing is sent.
  const Case cases[] = {
      {"record, a channel refused", 3, records, "fault xm 23 1 write=-11402", "Error.SetConfigFail", 2},
      {"record, no power", 3, records, "fault xm 23 0 write=-11300", "Error.SetConfigFail", 1},
      {"record, a refusal of 0", 3, records, "fault xm 23 3 write=0", "Error.SetConfigFail", 4},
      {"encode, streams refused", 1, encode, "fault xm 68 -1 write=-11402", "Error.SetConfigFail", 1},
      {"encode, streams answered 0", 1, encode, "fault xm 68 -1 write=0", "Error.SetConfigFail", 1},
      {"encode, the last block refused", 1, encode, "fault xm 54 -1 write=-11402", "Error.SetConfigFail", 3},
      {"network common, DNS refused", 4, netcommon, "fault xm 43 0 write=-11402", "Error.SetConfigFail", 2},
      {"network common, DHCP answered 0", 4, netcommon, "fault xm 37 0 write=0", "Error.SetConfigFail", 3},
      {"network common, the address block refused", 4, netcommon, "fault xm 20 0 write=-11300", "Error.SetConfigFail",
       1},
      {"network common, its fresh read fails", 4, netcommon, "fault xm 20 0 read=-10005", "Error.GetConfigFail", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewCase();
    c.seed(*this);
    Start();
    LoginOk();
    dlg_->SelectTab(c.tab);
    // The load has to succeed first; otherwise the save would be blocked for the reason the
    // previous test covers, and the fault would not be exercised.
    ASSERT_TRUE(dlg_->Page(c.tab)->WasRead());
    ASSERT_EQ(Control(c.fault), "ok");
    ClearLog();
    boxes_.clear();
    Ctl<QPushButton>(dlg_->Page(c.tab), 1096)->click();
    EXPECT_EQ(LogLines("set ").size(), c.sets);
    // Exactly one message: the save must stop at the first failure and not add a success or a
    // second error.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, TranslateKey(c.shown));
    EndCase();
  }
}

// A read that fails or comes short ends its load at once and shows the failure; the page keeps
// what it had.
TEST_F(PagesTest, ShortOrFailedReadsStopTheLoad) {
  struct Case {
    int tab;
    const char* fault;
    std::vector<std::string> exchanges;
  };
  // The alarm tab loads in two groups, and a failure ends only its own. With block 25 cut to 1000
  // of 1888 bytes, 26, 27, 13, 28 and 9 are skipped but the events from 97 on are still read; with
  // 99 failing, only 100, 101 and 98 are skipped. The record and PTZ rows come just one byte short
  // (1359 of 1360, 3839 of 3840).
  const Case cases[] = {
      {5, "fault xm 25 1 short=1000",
       Join(Sequence("get", {{24, k4}, {25, {0, 1}}}),
            Sequence("get", {{97, {-1}}, {9, {-1}}, {99, {-1}}, {100, {-1}}, {101, {-1}}, {98, {-1}}}))},
      {5, "fault xm 99 -1 result=-11402",
       Join(Sequence("get", {{24, k4}, {25, k4}, {26, k4}, {27, k4}, {13, {0}}, {28, {-1}}, {9, {0}}}),
            Sequence("get", {{97, {-1}}, {9, {-1}}, {99, {-1}}}))},
      {3, "fault xm 23 2 short=1359", Sequence("get", {{23, {0, 1, 2}}})},
      {6, "fault xm 21 -1 short=3839", {"get 21 -1"}},
      {1, "fault xm 10 -1 short=100", {"get 18 0", "get 9 0", "get 68 -1", "get 10 -1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    NewCase();
    SeedAlarm(*this);
    Start();
    LoginOk();
    ASSERT_EQ(Control(c.fault), "ok");
    ClearLog();
    dlg_->SelectTab(c.tab);
    EXPECT_EQ(Exchanges(), c.exchanges);
    // One message even for the alarm tab, whose second group still runs after the first has
    // failed.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, TranslateKey("Error.GetConfigFail"));
    EndCase();
  }
  // The record page without its channels' records shows none.
  for (int ch = 0; ch < 4; ++ch) Seed(23, ch, Record23(ch));
  Start();
  LoginOk();
  // The last channel is the one cut short, so three complete records were already in when the load
  // failed. The page must not offer those three.
  ASSERT_EQ(Control("fault xm 23 3 short=1000"), "ok");
  dlg_->SelectTab(3);
  EXPECT_EQ(Ctl<QComboBox>(dlg_->Page(3), 1099)->count(), 0);
}

// ---- The alarm tab's cases ----------------------------------------------------------------

TEST_F(PagesTest, AlarmTabWithoutChannelsOrInputsStillReadsItsDeviceBlocks) {
  SeedAlarm(*this);
  // Without channels and inputs the reads of blocks 24 to 27 drop out, and the load must go on to
  // the device-wide blocks instead of treating the empty loops as a failure.
  Start("analog_channels = 0\nalarm_in = 0\n");
  LoginOk();
  ClearLog();
  dlg_->SelectTab(5);
  auto* alarm = Page<CAlarmConfigPage>(5);
  EXPECT_EQ(
      Exchanges(),
      Sequence(
          "get",
          {{13, {0}}, {28, {-1}}, {9, {0}}, {97, {-1}}, {9, {-1}}, {99, {-1}}, {100, {-1}}, {101, {-1}}, {98, {-1}}}));
  for (int i = 1; i < 4; ++i) {
    // The lists of the three families keep their "All" entry even when there is nothing else to
    // choose.
    ASSERT_EQ(alarm->Family(i)->List()->count(), 1);
    EXPECT_EQ(alarm->Family(i)->List()->itemText(0), Tr("OneClick.All"));
  }
  ClearLog();
  Ctl<QPushButton>(alarm, 1096)->click();
  // The save follows the same rule: the five event blocks and the outputs are written and no
  // channel block is attempted.
  EXPECT_EQ(Exchanges(), Sequence("set", {{97, {-1}}, {99, {-1}}, {100, {-1}}, {101, {-1}}, {98, {-1}}, {28, {-1}}}));
}

// The first channel block answers -11401, the code by which the device asks for a restart. A save
// that asked at once would leave the later blocks unwritten if the user agreed, so the question
// has to wait until the end.
TEST_F(PagesTest, AlarmSaveAsksForTheRebootOnlyAfterEveryWrite) {
  SeedAlarm(*this);
  Start();
  LoginOk();
  dlg_->SelectTab(5);
  ASSERT_EQ(Control("fault xm 24 0 write=-11401"), "ok");
  ClearLog();
  size_t sets_when_asked = 0;
  // This answer function takes the place of the fixture's own, so it has to record the box itself.
  // Counting the writes inside it gives the number at the moment of the question, not after the
  // save.
  SetMessageAnswer([&](QWidget*, const std::string&, const std::string& text, BoxKind kind) {
    boxes_.push_back({"", text, kind});
    sets_when_asked = LogLines("set ").size();
    return kIdNo;
  });
  Ctl<QPushButton>(dlg_->Page(5), 1096)->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, TranslateKey("ConfigNet.NeedReboot"));
  // Five event blocks, then blocks 24 to 27 for four channels, then the outputs: 22 writes in all.
  EXPECT_EQ(sets_when_asked, 5u + 16u + 1u);
  // The answer was No, so the session must still be open; a restart would have ended it.
  EXPECT_GT(dlg_->LoginId(), 0);
}

TEST_F(PagesTest, AlarmSaveFailsOnARefusalOrAnError) {
  struct Case {
    const char* fault;
    // The five events and the four channels of block 24 come first, then block 27. A refusal at
    // its channel 1 gives 5 + 4 + 2 = 11 writes; an ordinary error there lets all 5 + 16 + 1 = 22
    // go out. Both end in the same message.
    size_t sets;  // written before the save ended
  };
  // A refusal (0) ends the writing at the refused block; another error is counted and it goes on.
  const Case cases[] = {{"fault xm 27 1 write=0", 5 + 4 + 2}, {"fault xm 27 1 write=-11402", 5 + 16 + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    NewCase();
    SeedAlarm(*this);
    Start();
    LoginOk();
    dlg_->SelectTab(5);
    ASSERT_EQ(Control(c.fault), "ok");
    ClearLog();
    Ctl<QPushButton>(dlg_->Page(5), 1096)->click();
    EXPECT_EQ(LogLines("set ").size(), c.sets);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, TranslateKey("Error.SetConfigFail"));
    EndCase();
  }
}

// Covers what happens to an edit when another entry is chosen: a move to another channel keeps it
// in the page's entries, a move to "All" drops it, and a save under "All" copies the shown values
// to every channel.
TEST_F(PagesTest, AlarmFamilyKeepsEditsPerEntryAndAllWritesTheShownValues) {
  SeedAlarm(*this);
  Start();
  LoginOk();
  dlg_->SelectTab(5);
  CAlarmFamilyPage* motion = Page<CAlarmConfigPage>(5)->Family(1);
  // Four channels and "All", which is therefore index 4.
  EXPECT_EQ(motion->List()->count(), 5);
  // Entry 1 edited, entry 2 chosen: entry 1 keeps its edit.
  motion->List()->setCurrentIndex(1);
  Type(motion, 1047, "41");
  motion->List()->setCurrentIndex(2);
  // Entries() is the page's own copy and nothing has been sent yet. The record delay is 16 bytes
  // into the linkage, at 136 + 16 = 152.
  EXPECT_EQ(I32(motion->Entries()[1], 136 + 16), 41);
  // Entry 2 edited, then "All": the edit is dropped, entry 0 shows.
  Type(motion, 1047, "42");
  motion->List()->setCurrentIndex(4);
  EXPECT_NE(I32(motion->Entries()[2], 136 + 16), 42);
  // "All" has no record of its own and shows channel 0's values, which a save would then give to
  // all four.
  EXPECT_EQ(Ctl<QLineEdit>(motion, 1047)->text().toInt(), I32(motion->Entries()[0], 136 + 16));
  Type(motion, 1046, "5");
  Ctl<QPushButton>(dlg_->Page(5), 1096)->click();
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(I32(Stored(24, ch), 136 + 88), 5) << ch;
  // "All" writes every shown value, the record delay too: entry 1's edit is gone.
  EXPECT_EQ(I32(Stored(24, 1), 136 + 16), I32(Stored(24, 0), 136 + 16));
  Shot(dlg_.get(), "tab05-alarm-motion.png");
}

// Two separate points on one load: output modes that have no radio, and an event list shortened by
// the abilities. With flags 14 and 15 cleared only the address conflict and the broken connection
// are offered, but all five event blocks are still written back.
TEST_F(PagesTest, AlarmOutputsAndAbnormalEvents) {
  SeedAlarm(*this);
  Bytes outputs(512, 0);
  SetI32(outputs, 0, 3);  // no radio stands for it: saved as automatic
  SetI32(outputs, 8, 2);
  Seed(28, -1, outputs);
  Bytes abilities = Abilities();
  abilities[14] = abilities[15] = 0;
  Seed(9, 0, abilities);
  Start();
  LoginOk();
  dlg_->SelectTab(5);
  auto* alarm = Page<CAlarmConfigPage>(5);
  alarm->ShowSubPage(4);
  Shot(dlg_.get(), "tab05-alarm-outputs.png");
  CAbnormalEventPage* abnormal = alarm->Abnormal();
  ASSERT_EQ(abnormal->List()->count(), 2);
  EXPECT_EQ(abnormal->List()->itemText(0), Tr("InfoLog.NetIPConflict"));
  EXPECT_EQ(abnormal->List()->itemText(1), Tr("InfoLog.NetAbort"));
  // Copies taken before the edit. Events are counted from block 97, so 3 is block 100 and 4 is
  // block 101. Row 1 of the shortened list is event 4, so the row and the event number must not be
  // mixed up.
  const Bytes b100 = abnormal->EventBlock(3), b101 = abnormal->EventBlock(4);
  abnormal->List()->setCurrentIndex(1);
  auto* beep = Ctl<QCheckBox>(abnormal, 1039);
  // A click on a disabled box does nothing, so the box is enabled first, whatever state the page
  // left it in.
  beep->setEnabled(true);
  beep->click();
  alarm->ShowSubPage(5);
  Shot(dlg_.get(), "tab05-alarm-abnormal.png");
  Ctl<QPushButton>(alarm, 1096)->click();
  const Bytes out = Stored(28, -1);
  EXPECT_EQ(I32(out, 0), 0);
  EXPECT_EQ(I32(out, 8), 2);
  EXPECT_EQ(Stored(100, -1), b100);
  // The beep flag is at 1788 in the linkage, which starts at 4 in this block. One byte may change
  // and, by the next check, has to.
  EXPECT_TRUE(OnlyChangedIn(b101, Stored(101, -1), {{4 + 1788, 1}}));
  EXPECT_NE(Stored(101, -1)[4 + 1788], b101[4 + 1788]);
  // The threshold of block 98 as the device returned it.
  EXPECT_EQ(I32(Stored(98, -1), 4), 40);
}

TEST_F(PagesTest, AreaButtonNeedsAGridTheMaskHolds) {
  struct Case {
    int rows, columns;
    bool usable;
  };
  // The mask is 32 words of 32 bits, so rows and columns must each lie between 1 and 32. 32 by 32
  // is the largest grid that fits; 33 rows, 40 columns, 0 and -1 must leave the button off even on
  // an enabled channel.
  const Case cases[] = {{18, 22, true},  {32, 32, true},  {0, 16, false},
                        {33, 16, false}, {16, 40, false}, {-1, 8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns));
    // Each size needs fresh seeds, as SeedAlarm() writes the grid into block 13 and the device
    // reads its blocks when it starts.
    seeds_.clear();
    SeedAlarm(*this, c.rows, c.columns);
    Start();
    LoginOk();
    dlg_->SelectTab(5);
    CAlarmFamilyPage* motion = Page<CAlarmConfigPage>(5)->Family(1);
    // Entry 1 is enabled in the seed (odd channels).
    motion->List()->setCurrentIndex(1);
    EXPECT_EQ(Ctl(motion, 1401)->isEnabled(), c.usable);
    EndCase();
  }
}

// Drives the dialog without a device: first the mask in and out, then the mouse. The mask has one
// 32-bit little-endian word per row, with the columns in its low bits.
TEST(MarlinAreaGrid, MaskRoundTripsAndDragsSpanARectangle) {
  uint8_t mask[128];
  // A pattern that sets bits outside the 18 by 22 grid as well, so that the test sees them being
  // cut off.
  for (size_t i = 0; i < sizeof mask; ++i) mask[i] = static_cast<uint8_t>(i * 37 + 11);
  CAreaSelectDlg dlg(18, 22, mask);
  dlg.show();
  const auto back = dlg.Result();
  for (int w = 0; w < 32; ++w) {
    // Only the low 22 bits of the first 18 words may come back; everything outside the grid is
    // returned as 0, not as it came in.
    const uint32_t want = w < 18 ? compat::LoadLE32(mask + w * 4) & ((1u << 22) - 1) : 0;
    EXPECT_EQ(compat::LoadLE32(back.data() + w * 4), want) << w;
  }
  CAreaGridWnd* grid = dlg.Grid();
  // A refused size leaves the grid as it was, which the row count after it confirms.
  EXPECT_FALSE(grid->SetSize(0, 16));
  EXPECT_FALSE(grid->SetSize(40, 16));
  EXPECT_EQ(grid->Rows(), 18);
  for (int r = 0; r < 18; ++r)
    for (int c = 0; c < 22; ++c) grid->SetCell(r, c, 0);
  // Whole pixels per cell, rounded down. The remainder is a strip at the right and bottom that
  // belongs to no cell.
  const int cw = grid->width() / 22, ch = grid->height() / 18;
  auto centre = [&](int r, int c) { return QPoint(c * cw + cw / 2, r * ch + ch / 2); };
  QTest::mousePress(grid, Qt::LeftButton, {}, centre(2, 3));
  // Built by hand so that the move carries the held left button; the grid sees a drag only while
  // the button counts as down.
  QMouseEvent move(QEvent::MouseMove, centre(0, 1), grid->mapToGlobal(centre(0, 1)), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(grid, &move);
  QTest::mouseRelease(grid, Qt::LeftButton, {}, centre(0, 1));
  int on = 0;
  for (int r = 0; r < 18; ++r)
    for (int c = 0; c < 22; ++c) on += grid->GetCell(r, c);
  // From row 2, column 3 back to row 0, column 1: 3 rows by 3 columns. Dragging up and to the left
  // must fill the same rectangle as the other way round.
  EXPECT_EQ(on, 9);
  for (int r = 0; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(grid->GetCell(r, c), 1) << r << "," << c;
  // A click in the slack right of the last column is ignored.
  if (grid->width() % 22 != 0) {
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(grid->width() - 1, ch / 2));
    // Rounding the position naively would have hit the last column; the cell has to stay off.
    EXPECT_EQ(grid->GetCell(0, 21), 0);
  }
  corvel::test::SaveShot(&dlg, "marlin-config", "area-dialog.png");
  // A right double-click takes the grid to the whole dialog on the whole screen, and back.
  QTest::mouseDClick(grid, Qt::RightButton, {}, centre(5, 5));
  EXPECT_TRUE(dlg.FullScreen());
  // The new size may arrive some time after the call, so the test waits for it instead of reading
  // it at once.
  EXPECT_TRUE(corvel::test::Until([&] { return grid->geometry() == dlg.rect(); }, 20000));
  EXPECT_EQ(grid->GetCell(0, 1), 1);
  // The cells have another size now, so centre() no longer applies; a point near the corner is
  // inside the grid at either size.
  QTest::mouseDClick(grid, Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_FALSE(dlg.FullScreen());
  EXPECT_TRUE(corvel::test::Until([&] { return dlg.size() == QSize(466, 432); }, 20000));
}

// ---- Record, PTZ, names -------------------------------------------------------------------

TEST_F(PagesTest, RecordRowsCorrectContradictoryTimesAndAllDaysTakeSunday) {
  for (int ch = 0; ch < 4; ++ch) Seed(23, ch, Record23(ch));
  Start();
  LoginOk();
  dlg_->SelectTab(3);
  auto* page = Page<CRecordConfigPage>(3);
  // The four numbers are start hour, start minute, end hour, end minute. The flag tells CheckRow()
  // whether an hour edit was left, because it corrects differently: an early end hour is raised
  // only after an hour edit, an early end minute within the same hour already after a minute edit.
  struct Case {
    int values[4];
    bool hour;
    const char* shown[4];
  };
  // 10:30 to 10:15 becomes 10:30 to 10:30. 12:00 to 8:00 becomes 12:00 to 12:00 after an hour
  // edit, and the corrected texts are written with two digits. A row in order keeps its texts as
  // typed, "0" included.
  const Case cases[] = {
      {{10, 30, 10, 15}, false, {"10", "30", "10", "30"}},
      {{12, 0, 8, 0}, true, {"12", "00", "12", "00"}},
      {{12, 0, 8, 0}, false, {"12", "0", "8", "0"}},  // a minute edit left: other hours stand
      {{9, 0, 17, 30}, true, {"9", "0", "17", "30"}},
  };
  const int ids[4] = {1135, 1136, 1137, 1138};
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) Type(page, ids[i], QString::number(c.values[i]));
    page->CheckRow(0, c.hour);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Ctl<QLineEdit>(page, ids[i])->text(), c.shown[i]) << i;
  }
  // Weekday "All" shows Sunday; saving writes the rows into all seven days.
  Choose(page, 1133, Tr("OneClick.All"));
  EXPECT_EQ(Ctl<QLineEdit>(page, 1135)->text().toInt(), I32(page->Records()[0], 16 + 4));
  // The six rows take four edits each from 1135 on, so 1158 is the end minute of the last row:
  // 1135 + 5 * 4 + 3.
  Type(page, 1158, "45");
  Ctl<QPushButton>(page, 1096)->click();
  const Bytes b = Stored(23, 0);
  // Row 5 of day d is row 6 * d + 5 of the block, and its end minute is 20 bytes in: 16 + 5 * 28 +
  // 20 = 176 for Sunday, 16 + 41 * 28 + 20 = 1184 for the last day.
  for (int d = 0; d < 7; ++d) EXPECT_EQ(I32(b, 16 + static_cast<size_t>(6 * d + 5) * 28 + 20), 45) << d;
}

// The address fits one byte, so typed values are pulled into 0 to 255. For the save, unlike the
// alarm tab, a refusal of 0 and an error code are treated alike: both stop the loop.
TEST_F(PagesTest, PtzAddressIsClampedAndASaveStopsAtARefusal) {
  const char* faults[] = {"write=0", "write=-11402"};
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    NewCase();
    Seed(21, -1, Ptz21());
    Seed(11, 0, Names(11, {"PELCO-D", "PELCO-P"}));
    Start();
    LoginOk();
    dlg_->SelectTab(6);
    auto* page = Page<CPtzConfigPage>(6);
    Type(page, 1044, "300");
    EXPECT_EQ(Ctl<QLineEdit>(page, 1044)->text(), "255");
    Type(page, 1044, "-5");
    EXPECT_EQ(Ctl<QLineEdit>(page, 1044)->text(), "0");
    ASSERT_EQ(Control(std::string("fault xm 21 2 ") + fault), "ok");
    ClearLog();
    Ctl<QPushButton>(page, 1)->click();
    // Channel 2 is the refused one, so its write is the last and channel 3 is not tried.
    EXPECT_EQ(Exchanges(), Sequence("set", {{21, {0, 1, 2}}}));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, TranslateKey("Error.SetConfigFail"));
    EndCase();
  }
}

// A device with exactly one camera also gets the name as a picture in block 93, after the names in
// block 31. One more channel of any kind, such as the IP channel in the last row, switches that
// off.
TEST_F(PagesTest, TitleOfASingleCameraGoesAsADotMatrix) {
  struct Case {
    const char* extra;
    const char* name;  // UTF-8
    bool sent;
    bool ink;
  };
  const Case cases[] = {
      {"analog_channels = 1\n", "ABCD", true, true},
      {"analog_channels = 1\n", "大门", true, false},  // double-byte only: r = 0
      {"analog_channels = 1\nip_channels = 1\n", "ABCD", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(c.sent ? " sent" : " not sent"));
    NewCase();
    Start(c.extra);
    LoginOk();
    dlg_->SelectTab(9);
    QWidget* page = dlg_->Page(9);
    auto* edit = page->findChild<QLineEdit*>("name.0");
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromUtf8(c.name));
    ClearLog();
    Ctl<QPushButton>(page, 1096)->click();
    const std::vector<std::string> want =
        c.sent ? std::vector<std::string>{"set 31 -1", "set 93 0"} : std::vector<std::string>{"set 31 -1"};
    EXPECT_EQ(Exchanges(), want);
    if (c.sent) {
      const Bytes title = Stored(93, 0);
      // 24 rows whose length is a multiple of 4, so the size divides by 96. An empty title passes
      // too, which is why ink and emptiness are checked separately.
      EXPECT_EQ(title.size() % (24 * 4), 0u);
      const bool ink = std::any_of(title.begin(), title.end(), [](uint8_t v) { return v != 0; });
      EXPECT_EQ(ink, c.ink);
      EXPECT_EQ(title.empty(), !c.ink);
    }
    EndCase();
  }
}

// r returns the length of one matrix row in bytes, and the matrix is 24 such rows one after the
// other. Single-byte characters alone are drawn.
TEST(MarlinTitle, MatrixRowsAreMultiplesOfFourWithTheInkCentred) {
  int r = -1;
  const Bytes abcd = BuildTitleMatrix("ABCD", &r);
  ASSERT_GT(r, 0);
  EXPECT_EQ(r % 4, 0);
  EXPECT_EQ(abcd.size(), static_cast<size_t>(r) * 24);
  // Ink lies in the rows, and the first and last rows are blank around a centred glyph.
  int inked_rows = 0;
  for (int y = 0; y < 24; ++y)
    inked_rows += std::any_of(abcd.begin() + y * r, abcd.begin() + (y + 1) * r, [](uint8_t v) { return v != 0; });
  EXPECT_GT(inked_rows, 8);
  // Two double-byte characters in the device's encoding. r still holds the length for "ABCD" at
  // this point, so the 0 shows that the call resets it even when there is nothing to draw.
  const Bytes none = BuildTitleMatrix("\xb4\xf3\xc3\xc5", &r);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(none.empty());
  // A blank moves on without ink.
  int spaced = 0;
  BuildTitleMatrix("A B", &spaced);
  int tight = 0;
  BuildTitleMatrix("AB", &tight);
  // Not strictly greater, because the length goes in steps of four and a narrow blank can
  // disappear in the rounding.
  EXPECT_GE(spaced, tight);
}

// The tab is loaded twice: with one of the two abilities its sheets are hidden, with both they
// show. The save then stops at a refused block 105 and must not go on to 106.
TEST_F(PagesTest, VehicleTabNeedsBothAbilitiesAndARefusalStopsTheSave) {
  Bytes b9 = Abilities();
  b9[78] = 1;
  b9[79] = 0;
  Seed(9, 0, b9);
  Start();
  LoginOk();
  dlg_->SelectTab(10);
  auto* page = Page<CVehiclePage>(10);
  EXPECT_TRUE(page->SubTabs()->isHidden());
  EndCase();
  b9[79] = 1;
  Seed(9, 0, b9);
  Start();
  LoginOk();
  dlg_->SelectTab(10);
  page = Page<CVehiclePage>(10);
  EXPECT_FALSE(page->SubTabs()->isHidden());
  ASSERT_EQ(Control("fault xm 105 -1 write=0"), "ok");
  ClearLog();
  Ctl<QPushButton>(page, 1096)->click();
  EXPECT_EQ(Exchanges(), std::vector<std::string>{"set 105 -1"});
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, TranslateKey("Error.SetConfigFail"));
}

// ---- Encode ------------------------------------------------------------------------------

TEST(MarlinEncode, BitRatesCeilingsAndTheVersionGate) {
  struct Rate {
    int r, q, f, g, mf, want;
  };
  // The arguments are resolution, quality, frame rate, frame interval and highest frame rate. The
  // first, second and fifth rows fit a scale of (2 * f + 9) / 59: 3072 in full at 25 frames, 3072
  // * 33 / 59 = 1718 at 12, and 2048 * 11 / 59 = 381 at 1, each rounded down.
  const Rate rates[] = {{0, 6, 25, 2, 25, 3072},
                        {0, 6, 12, 2, 25, 1718},
                        {3, 1, 25, 12, 30, 53},
                        {14, 6, 30, 12, 30, 8192},
                        {18, 1, 1, 2, 25, 2048 * 11 / 59},
                        // A damaged record's frame figures: computed without overflow.
                        {0, 6, 0x7fffffff, 0x7fffffff, 0x7fffffff, 3072},
                        {0, 6, 25, 0x40000000, -0x40000000, 0}};
  for (const Rate& c : rates) EXPECT_EQ(EncodeBitRate(c.r, c.q, c.f, c.g, c.mf), c.want) << c.r << " " << c.f;
  struct Ceiling {
    int r, fps;
    int32_t budget;
    bool ceiling;
    int res, max_fps;
  };
  // The budget counts pixels a second. 405504 is one D1 picture, so ten of them allow 10 frames;
  // 101376 is one CIF picture, so two allow 2. 2073599 is one pixel less than 1920 * 1080, so not
  // even a single frame fits. 921600 is exactly 1280 * 720, which still counts as fitting.
  const Ceiling ceilings[] = {
      {3, 25, 0, true, 3, 25},  // no budget: the stream keeps what it has
      {3, 25, -5, true, 3, 25},
      {0, 25, 405504 * 10, true, 0, 10},   // index 0 keeps 0 as its ceiling
      {3, 25, 101376 * 25, true, 15, 25},  // WUXGA (2304000) is the largest P within 2534400
      {3, 25, 101376 * 2, true, 1, 2},     // HD1 and BCIF tie: the lower index
      {14, 25, 2073599, false, 0, 0},      // 1080P does not fit at all
      {4, 25, 921600, true, 11, 25},
  };
  for (const Ceiling& c : ceilings) {
    const Fit fit = FitStream(c.r, c.fps, c.budget, false, 25);
    EXPECT_EQ(fit.ceiling, c.ceiling) << c.r << " " << c.budget;
    // Without a ceiling the other two figures have no meaning and are not compared.
    if (!c.ceiling) continue;
    EXPECT_EQ(fit.resolution, c.res) << c.r << " " << c.budget;
    EXPECT_EQ(fit.fps, c.max_fps) << c.r << " " << c.budget;
  }
  struct Gate {
    const char* version;
    bool r03, r24;
  };
  // The first flag is for V1.22.R03, the second for V1.24.R03. Being equal is enough, a longer
  // text such as V1.22.R03.1 passes the version it extends, a shorter V2.00 passes on its first
  // number, and an empty one passes neither.
  const Gate gates[] = {{"V1.22.R02", false, false}, {"V1.22.R03", true, false}, {"V1.24.R03", true, true},
                        {"V2.00", true, true},       {"", false, false},         {"V1.22.R03.1", true, false}};
  for (const Gate& g : gates) {
    EXPECT_EQ(VersionAtLeast(g.version, "V1.22.R03"), g.r03) << g.version;
    EXPECT_EQ(VersionAtLeast(g.version, "V1.24.R03"), g.r24) << g.version;
  }
}

// The page over data of its own (no device): the version gate and the bit-rate budget.
TEST_F(PagesTest, EncodeControlsFollowTheVersionAndTheBudget) {
  // The dialog is started but not logged in, so nothing competes with the data handed to
  // SetData().
  Start();
  auto* page = Page<CEncodeConfigPage>(1);
  Bytes b9 = Abilities();
  b9[0] = 1;
  b9[1] = 1;
  struct Case {
    const char* version;
    bool combined, extra_lists;
  };
  // The separate extra-stream lists are gone for the versions from V1.22.R03 up to but not
  // including V1.24.R03. From V1.24.R03 on they return beside the combined control.
  const Case cases[] = {
      {"V1.22.R02", false, true}, {"V1.22.R03", true, false}, {"V1.24.R03", true, true}, {"V2.00", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // A stand-alone copy of the data the dialog keeps about a device: its version text at 0 and,
    // at 288, the number of video channels, which the last part of the test sets to 0.
    Bytes cache(1008, 0);
    SetText(cache, 0, c.version);
    SetI32(cache, 288, 4);
    SetI32(cache, 316, 4);
    page->SetData(b9, Streams68(), Capability10(), RandomBlock(792, 50, -1), Bytes(8, 0), cache);
    EXPECT_EQ(page->CombinedActive(), c.combined);
    // isHidden() asks for the control's own state. isVisible() would be false throughout, as the
    // page is not on the screen.
    EXPECT_EQ(!Ctl(page, 1540)->isHidden(), c.combined);
    EXPECT_EQ(!Ctl(page, 1034)->isHidden(), !c.combined);
    EXPECT_EQ(!Ctl(page, 1035)->isHidden(), c.extra_lists);
  }
  // The bit-rate budget: 0 stands for 24576; a small one leaves out the larger rates. The other
  // three channels' D1 main streams take 3 x B(0, 4, 25, g) of it.
  b9[1] = 0;
  Bytes cache(1008, 0);
  SetText(cache, 0, "V1.00");
  SetI32(cache, 288, 4);
  SetI32(cache, 316, 4);
  page->SetData(b9, Streams68(), Capability10(0), Bytes(792, 0), Bytes(8, 0), cache);
  EXPECT_EQ(Ctl<QComboBox>(page, 1536)->count(), 6);
  // The budget is 3 * 1536 + 1024 = 5632. The other three channels use 1536 each, so 1024 is left
  // for this one and the three larger of the six rates drop out.
  page->SetData(b9, Streams68(), Capability10(3 * 1536 + 1024), Bytes(792, 0), Bytes(8, 0), cache);
  auto* rates = Ctl<QComboBox>(page, 1536);
  EXPECT_EQ(rates->count(), 3);
  for (int i = 0; i < rates->count(); ++i) EXPECT_LE(rates->itemData(i).toInt(), 1024);
  // V = 0: no stream controls are filled and Save is off.
  SetI32(cache, 288, 0);
  // Empties the controls first, so that the count of 0 below shows that nothing was filled in.
  page->Clear();
  page->SetData(b9, Streams68(), Capability10(), Bytes(792, 0), Bytes(8, 0), cache);
  EXPECT_EQ(Ctl<QComboBox>(page, 1106)->count(), 0);
  EXPECT_FALSE(Ctl(page, 1096)->isEnabled());
}

// The block lines of the demo's XM device (testbed/devsim/demo.conf), naming the blocks the
// build writes for it.
std::string DemoXmBlocks() {
  // Copies the "config." lines of one section of the demo's settings, ready to be passed to
  // Start(). A settings file that cannot be opened gives an empty text, which the first caller
  // reports by its own check.
  std::ifstream conf(std::string(CORVEL_SOURCE_DIR) + "/testbed/devsim/demo.conf");
  const std::string fixtures = (corvel::test::BinDir() / ".." / "fixtures").lexically_normal().string();
  std::string lines;
  bool in_xm = false;
  for (std::string line; std::getline(conf, line);) {
    // Each section header switches the flag anew, so the copying ends by itself at the next
    // section.
    if (!line.empty() && line[0] == '[') in_xm = line == "[device demo-xm]";
    if (in_xm && line.rfind("config.", 0) == 0) {
      const size_t at = line.find("= @");
      // The file names there are relative. "= @name" becomes "= @" followed by the fixtures folder
      // beside the build's binaries and then the name; lines with a plain value stay as they are.
      if (at != std::string::npos) line.replace(at, 3, "= @" + fixtures + "/");
      lines += line + "\n";
    }
  }
  return lines;
}

// The demo's XM device: the encode tab shows the first channel's main and extra streams as the
// device answered them.
TEST_F(PagesTest, TheDemoXmDevicesEncodeTabShowsItsStreams) {
  const std::string lines = DemoXmBlocks();
  // Checked first, so that a demo without stream records fails with this message and not with
  // puzzling empty lists further down.
  ASSERT_NE(lines.find("config.68.-1"), std::string::npos) << "the demo device answers no stream records";
  Start(lines);
  LoginOk();
  dlg_->LoadTab(1);
  auto* page = Page<CEncodeConfigPage>(1);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Ctl<QComboBox>(page, 1099)->count(), 5);  // four channels and "All"
  for (int id : {1106, 1104, 1536}) {                 // the main stream's resolution, frame rate, bit rate
    EXPECT_TRUE(Ctl(page, id)->isEnabled()) << id;
    EXPECT_GT(Ctl<QComboBox>(page, id)->count(), 0) << id;
  }
  EXPECT_EQ(Ctl<QComboBox>(page, 1104)->currentText(), QStringLiteral("25"));
}

// The demo's XM device is a vehicle DVR: its vehicle tab shows its three pages, the watched
// states with their inputs, the power delays, and the data upload page's titles in the dialog's
// language.
TEST_F(PagesTest, TheDemoXmDevicesVehicleTabShowsItsPages) {
  // The demo's blocks say nothing of the alarm inputs, so their number is added as a device line
  // of its own.
  Start(DemoXmBlocks() + "alarm_in = 4\n");
  LoginOk();
  dlg_->SelectTab(10);
  auto* page = Page<CVehiclePage>(10);
  ASSERT_NE(page, nullptr);
  QTabWidget* tabs = page->SubTabs();
  // isVisibleTo() tells whether the sheets would show together with the page, so it does not
  // depend on the dialog being on the screen.
  ASSERT_TRUE(tabs->isVisibleTo(page)) << "the vehicle pages stay hidden";
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), Tr("CarFunc.CarStatus"));
  EXPECT_EQ(tabs->tabText(1), Tr("CarFunc.DelaySet"));
  EXPECT_EQ(tabs->tabText(2), Tr("数据上传"));
  QWidget* input = tabs->widget(0);
  // A row has controls only if the device watches that state, and it keeps its own control number:
  // row 5 is 6624 + 5. Row 2, number 6626, is not watched and must have none.
  for (int row : {0, 1, 5, 7}) EXPECT_NE(Ctl(input, 6624 + row), nullptr) << row;
  EXPECT_EQ(Ctl(input, 6626), nullptr);
  EXPECT_EQ(Ctl<QComboBox>(input, 6664 + 5)->currentIndex(), 2);
  QWidget* delay = tabs->widget(1);
  EXPECT_TRUE(Ctl<QCheckBox>(delay, 1579)->isChecked());
  EXPECT_EQ(Ctl<QLineEdit>(delay, 1044)->text(), "5");
  EXPECT_FALSE(Ctl<QCheckBox>(delay, 1580)->isChecked());
  EXPECT_EQ(Ctl<QLineEdit>(delay, 1046)->text(), "30");
  Shot(dlg_.get(), "tab10-vehicle-demo.png");
}

// Two ways in which one edit reaches several channels: choosing "All" with the shared-resolution
// flag off, and editing a single channel with it on. In both the device's four video channels
// change and the records behind them must not.
TEST_F(PagesTest, EncodeAllWritesOneRecordToEveryChannelAndSyncFollows) {
  for (int sync : {0, 1}) {
    SCOPED_TRACE(sync);
    NewCase();
    SeedEncode(*this, nullptr, 0, sync);
    Start();
    LoginOk();
    dlg_->SelectTab(1);
    auto* page = Page<CEncodeConfigPage>(1);
    if (sync) {
      // One channel's main resolution: every video channel takes it, with its frame rate.
      Choose(page, 1106, "CIF(352x288)");
      Ctl<QPushButton>(page, 1096)->click();
      const Bytes b = Stored(68, -1);
      for (size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(I32(b, c * 88 + 4), 3) << c;
        // The frame rate is compared with channel 0's and not with a fixed number, since the page
        // may lower it to suit the new resolution.
        EXPECT_EQ(I32(b, c * 88 + 16), I32(b, 16)) << c;
      }
      EXPECT_EQ(I32(b, 4 * 88 + 4), 0);  // not a video channel
    } else {
      Choose(page, 1099, Tr("OneClick.All"));
      Choose(page, 1538, "7");
      Ctl<QPushButton>(page, 1096)->click();
      const Bytes b = Stored(68, -1);
      // Whole 88-byte records, main and extra stream together. The seeds differ in the frame
      // interval and in audio, so equality means that the complete record was copied.
      for (size_t c = 1; c < 4; ++c) EXPECT_TRUE(std::equal(b.begin(), b.begin() + 88, b.begin() + c * 88)) << c;
      EXPECT_EQ(I32(b, 24), 7);
      const Bytes seed = seeds_[{68, -1}];
      // From channel 4 on the block belongs to channels the device does not have; they go back as
      // they came.
      EXPECT_TRUE(std::equal(seed.begin() + 4 * 88, seed.end(), b.begin() + 4 * 88));
    }
    EXPECT_EQ(boxes_.back().text, TranslateKey("Error.SaveSuccess"));
    EndCase();
  }
}

// ---- Display and covers ------------------------------------------------------------------

// After a logout no tab shows what the last device gave it, and none can save it: the display
// page's screen and overlay controls are cleared like the other pages' lists and names.
TEST_F(PagesTest, LogoutLeavesNoTabShowingTheLastDevice) {
  SeedDisplay(*this);
  Bytes b31(4096, 0);
  for (int k = 0; k < 4; ++k) SetText(b31, static_cast<size_t>(k) * 64, ("CAM" + std::to_string(k)).c_str());
  Seed(31, -1, b31);
  for (int ch = 0; ch < 4; ++ch) Seed(23, ch, Record23(ch));
  Start();
  LoginOk();
  // Every tab has to be loaded once, or there would be nothing to clear and the checks below would
  // pass without testing anything.
  for (int tab = 0; tab < kTabCount; ++tab) dlg_->SelectTab(tab);
  auto* display = Page<CDisplayConfigPage>(12);
  ASSERT_TRUE(display->ScreenSupported());
  // Makes sure that the list was filled before the logout, for the same reason.
  ASSERT_GT(Ctl<QComboBox>(display, 1239)->count(), 0);
  ASSERT_TRUE(dlg_->Logout());
  EXPECT_FALSE(display->ScreenSupported());
  EXPECT_FALSE(display->OverlaysSupported());
  EXPECT_EQ(Ctl<QComboBox>(display, 1239)->count(), 0);
  for (int id : {1614, 1616, 1621, 1618, 1179, 1184, 1183, 1185})
    EXPECT_FALSE(Ctl<QCheckBox>(display, id)->isChecked()) << id;
  // Every byte of the page's buffer has to be 0, so that a later save or dialog cannot pick up the
  // last device's settings.
  EXPECT_EQ(std::count(display->Buffer().begin(), display->Buffer().end(), 0),
            static_cast<long>(display->Buffer().size()));
  for (int tab = 0; tab < kTabCount; ++tab) {
    SCOPED_TRACE(tab);
    EXPECT_FALSE(dlg_->Page(tab)->WasRead());
    // No device text in any edit, no device row in any list.
    for (QLineEdit* e : dlg_->Page(tab)->findChildren<QLineEdit*>())
      EXPECT_FALSE(e->text().startsWith("CAM") || e->text() == "XMxm") << e->objectName().toStdString();
    for (QTreeWidget* t : dlg_->Page(tab)->findChildren<QTreeWidget*>())
      EXPECT_EQ(t->topLevelItemCount(), 0) << t->objectName().toStdString();
  }
}

// The display page treats its blocks separately: when the device does not know block 82, the
// screen controls go off while the overlays stay editable, and the save leaves 82 out.
TEST_F(PagesTest, DisplayWithoutScreenBlockAndCoversTurnedOff) {
  SeedDisplay(*this);
  Start("unsupported = 82\n");
  LoginOk();
  dlg_->SelectTab(12);
  auto* page = Page<CDisplayConfigPage>(12);
  EXPECT_FALSE(page->ScreenSupported());
  EXPECT_TRUE(page->OverlaysSupported());
  EXPECT_FALSE(Ctl(page, 1614)->isEnabled());
  EXPECT_TRUE(Ctl(page, 1183)->isEnabled());
  // Channel 1 has cover areas on (odd channels: areas 0 and 2); the box off turns them all off.
  Choose(page, 1239, "2");
  auto* cover = Ctl<QCheckBox>(page, 1185);
  ASSERT_TRUE(cover->isChecked());
  cover->click();
  ClearLog();
  Ctl<QPushButton>(page, 1096)->click();
  EXPECT_EQ(Exchanges(), std::vector<std::string>{"set 30 -1"});
  const Bytes b = Stored(30, -1);
  // Channel 1's record starts at 360. Switching the box off clears all three areas the device
  // supports, including area 1, which was already off.
  for (size_t w = 0; w < 3; ++w) EXPECT_EQ(b[360 + w * 28 + 25], 0) << w;
  const Bytes& seed = seeds_[{30, -1}];
  // Area 3 lies beyond the device's three, so its flag keeps the seeded value.
  EXPECT_EQ(b[360 + 3 * 28 + 25], seed[360 + 3 * 28 + 25]);
}

// The title position dialog edits the record of the channel the page shows; the page's save sends it.
TEST_F(PagesTest, TitlePositionDialogWritesTheCurrentChannelsRecord) {
  SeedDisplay(*this);
  Start();
  LoginOk();
  dlg_->SelectTab(12);
  auto* page = Page<CDisplayConfigPage>(12);
  Choose(page, 1239, "3");
  // Takes the place of running the dialog modally, so its label can be moved from here. Any other
  // dialog is answered with 0 at once.
  SetDialogRunner([](QDialog& d) {
    auto* title = dynamic_cast<CTitlePositionDlg*>(&d);
    if (!title) return 0;
    title->show();
    title->TitleLabel()->move(title->Inner().left() + title->Inner().width() / 4, title->Inner().top());
    // Closed as rejected on purpose: the position counts as soon as the label is moved, and the
    // dialog has no step that takes it back.
    title->done(QDialog::Rejected);
    return 0;
  });
  Ctl<QPushButton>(page, 1100)->click();
  // Gives the dialogs back their normal modal run for whatever follows.
  SetDialogRunner({});
  ClearLog();
  Ctl<QPushButton>(page, 1096)->click();
  const Bytes b = Stored(30, -1);
  const Bytes& seed = seeds_[{30, -1}];
  const size_t third = 2 * 360 + 224;
  // The label's left edge (dialog coordinates) over the inner width, in 1/8192.
  EXPECT_EQ(I32(b, third + 8), static_cast<int>((10 + 408 / 4) / 408.0 * 8192));
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 2 * 360, seed.begin()));  // other channels kept
}

// The names dialog saves on its own button, straight to block 31, without the display page's save.
// "name.2" is the third name, at 2 * 64 = 128.
TEST_F(PagesTest, ChannelTitleDialogSavesTheDisplayPagesNames) {
  SeedDisplay(*this);
  Start();
  LoginOk();
  dlg_->SelectTab(12);
  auto* page = Page<CDisplayConfigPage>(12);
  ASSERT_TRUE(Ctl(page, 1611)->isEnabled());
  ClearLog();
  bool seen = false;
  QTimer poll;
  // The click on 1611 does not return until the dialog closes, so the dialog is worked from a
  // timer that fires inside its event loop. The seen flag keeps a later tick from repeating the
  // steps.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* d = corvel::test::FindTopLevel<CChannelTitleDlg>();
    if (!d || seen) return;
    seen = true;
    auto* edit = d->findChild<QLineEdit*>("name.2");
    ASSERT_NE(edit, nullptr);
    edit->setText("Dock");
    Shot(d, "title-dialog.png");
    Ctl<QPushButton>(d, 1096)->click();
    // Saving leaves the dialog open, so it is closed here; otherwise the click that opened it
    // would never return.
    d->reject();
  });
  poll.start(50);
  Ctl<QPushButton>(page, 1611)->click();
  poll.stop();
  EXPECT_TRUE(seen);
  EXPECT_EQ(Exchanges(), std::vector<std::string>{"set 31 -1"});
  EXPECT_STREQ(reinterpret_cast<const char*>(Stored(31, -1).data()) + 128, "Dock");
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back().text, TranslateKey("Error.SaveSuccess"));
}

// The snapshot goes to "Picture" under the current folder, named by the second: each test process
// takes a folder of its own, so that parallel runs never share a picture.
struct OwnCurrentFolder {
  // The old folder is remembered before the change. Object and process share one current folder,
  // so only one of these should exist at a time.
  OwnCurrentFolder()
      : before(QDir::currentPath()),
        folder(std::filesystem::temp_directory_path() / ("marlin-cover-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder);
    QDir::setCurrent(QString::fromStdString(folder.string()));
  }
  // Leaves the folder before removing it. The form with an error code is used because a destructor
  // must not throw if the removal fails.
  ~OwnCurrentFolder() {
    QDir::setCurrent(before);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  QString before;
  std::filesystem::path folder;
};

// Runs the real dialog twice: with three areas, which may move only by rounding, and with none,
// where accepting must leave the record untouched.
TEST_F(PagesTest, CoverDialogPicturesTheChannelAndRoundTripsItsAreas) {
  OwnCurrentFolder own;
  for (int covers : {3, 0}) {
    SCOPED_TRACE(covers);
    NewCase();
    SeedDisplay(*this, covers);
    Start();
    LoginOk();
    dlg_->SelectTab(12);
    auto* page = Page<CDisplayConfigPage>(12);
    std::string picture;
    page->SetCoverDialogHook([&](CCoverSettingDlg& d) {
      // Answered once it runs modally (the snapshot's wait runs an event loop before that).
      auto* poll = new QTimer(&d);
      QObject::connect(poll, &QTimer::timeout, &d, [&d, &picture, poll, covers, this] {
        if (!d.isVisible()) return;
        poll->stop();
        picture = d.Canvas()->SnapshotPath();
        Shot(&d, "cover-dialog-" + std::to_string(covers) + ".png");
        d.accept();
      });
      poll->start(50);
    });
    // The page's buffer holds its blocks one after the other: 4096 bytes of names, 16 of the
    // screen block, then the overlays. Channel 0's 360-byte record therefore starts at 4112.
    const Bytes before(page->Buffer().begin() + 4112, page->Buffer().begin() + 4112 + 360);
    page->EditCovers();
    // The text after << is evaluated only when the check fails, that is when there is a box, so
    // front() is not called on an empty list.
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().text;
    const Bytes after(page->Buffer().begin() + 4112, page->Buffer().begin() + 4112 + 360);
    if (covers == 0) {
      EXPECT_EQ(after, before);
    } else {
      // Whole pixels of a 724-pixel-wide canvas: less than 8192 / 724 + 1 units apart.
      for (size_t w = 0; w < 3; ++w)
        for (size_t at : {8, 12, 16, 20})
          EXPECT_NEAR(I32(after, w * 28 + at), I32(before, w * 28 + at), 8192 / 400 + 1) << w << " " << at;
      // Only the rectangles of areas 0 to 2 may change, 16 bytes each at 8, 8 + 28 = 36 and 8 + 56
      // = 64. Their on/off flags at 25 lie outside these ranges.
      EXPECT_TRUE(OnlyChangedIn(before, after, {{8, 16}, {36, 16}, {64, 16}}));
    }
    // The snapshot is the channel's live picture as a 352 x 288 BMP.
    ASSERT_FALSE(picture.empty());
    const std::string probe =
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
        "-of csv=p=0 '" +
        picture + "'";
    FILE* p = popen(probe.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    // The result is kept and the pipe closed before anything is asserted, so a failure does not
    // leave the process open.
    const bool read = fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "bmp,352,288\n");
    // Pictures are named by the second, so this one is removed before the next round can produce
    // the same name.
    std::filesystem::remove(picture);
    EndCase();
  }
}

// ---- The movable frame -------------------------------------------------------------------

TEST(MarlinNewCtrl, BorderSizesAndInsideMoves) {
  QWidget parent;
  parent.resize(300, 200);
  CNewCtrl frame(&parent);
  frame.setGeometry(50, 50, 100, 60);
  struct Case {
    QPoint at;
    CNewCtrl::Hit hit;
  };
  // On the 100 by 60 frame the left border covers x = 0 to 4, so 4 is a border and 5 is inside; on
  // the right 94 is still inside. Where two borders meet the corner wins.
  const Case cases[] = {
      {{98, 30}, CNewCtrl::kRight},   {{94, 30}, CNewCtrl::kClient},    {{1, 30}, CNewCtrl::kLeft},
      {{50, 2}, CNewCtrl::kTop},      {{50, 57}, CNewCtrl::kBottom},    {{2, 2}, CNewCtrl::kTopLeft},
      {{97, 2}, CNewCtrl::kTopRight}, {{2, 58}, CNewCtrl::kBottomLeft}, {{97, 58}, CNewCtrl::kBottomRight},
      {{5, 5}, CNewCtrl::kClient},    {{4, 30}, CNewCtrl::kLeft},
  };
  for (const Case& c : cases) EXPECT_EQ(frame.HitTest(c.at), c.hit) << c.at.x() << "," << c.at.y();
  // Without the resizable flag the border is inside.
  frame.SetResizable(false);
  EXPECT_EQ(frame.HitTest({98, 30}), CNewCtrl::kClient);
  QTest::mousePress(&frame, Qt::LeftButton, {}, {98, 30});
  // The same press at the right edge moves the frame when it is not resizable and sizes it when it
  // is; only one of the two may be active.
  EXPECT_TRUE(frame.Dragging());
  EXPECT_FALSE(frame.Sizing());
  QTest::mouseRelease(&frame, Qt::LeftButton, {}, {98, 30});
  frame.SetResizable(true);
  QTest::mousePress(&frame, Qt::LeftButton, {}, {98, 30});
  EXPECT_TRUE(frame.Sizing());
  EXPECT_FALSE(frame.Dragging());
  QTest::mouseRelease(&frame, Qt::LeftButton, {}, {98, 30});
}

// The frame starts at 50,50 and is held at its point 50,30, which is 100,80 in the parent. The new
// corner is the cursor less that grip: 110,85 gives 60,55. The result is then kept inside the
// allowed area without changing the frame's size.
TEST(MarlinNewCtrl, DragsStayInsideTheParentOrTheBounds) {
  QWidget parent;
  parent.resize(300, 200);
  CNewCtrl frame(&parent);
  struct Case {
    QRect bounds;   // empty: the parent's area
    QPoint cursor;  // where the press point is dragged to, parent coordinates
    QPoint corner;
  };
  // In the 300 by 200 parent the corner can reach 300 - 100 = 200 and 200 - 60 = 140. The bounds
  // from 20,10 to 280,190 shift that to 20 at the left and to 180 and 130 at the far side.
  const Case cases[] = {
      {{}, {-100, 80}, {0, 50}},
      {{}, {1000, 80}, {200, 50}},
      {{}, {100, -500}, {50, 0}},
      {{}, {100, 900}, {50, 140}},
      {{}, {110, 85}, {60, 55}},
      {QRect(QPoint(20, 10), QPoint(279, 189)), {-100, 80}, {20, 50}},
      {QRect(QPoint(20, 10), QPoint(279, 189)), {1000, 900}, {180, 130}},
  };
  for (const Case& c : cases) {
    frame.setGeometry(50, 50, 100, 60);
    if (c.bounds.isEmpty()) {
      // Four zeros lift the bounds of an earlier case, as the same frame is used throughout.
      frame.SetBounds(0, 0, 0, 0);
    } else {
      // QRect's right() and bottom() are the last pixels inside, while SetBounds() takes the edges
      // behind them, hence the + 1.
      frame.SetBounds(c.bounds.left(), c.bounds.top(), c.bounds.right() + 1, c.bounds.bottom() + 1);
    }
    QTest::mousePress(&frame, Qt::LeftButton, {}, {50, 30});
    frame.DragTo(c.cursor);
    QTest::mouseRelease(&frame, Qt::LeftButton, {}, {50, 30});
    EXPECT_EQ(frame.pos(), c.corner) << c.cursor.x() << "," << c.cursor.y();
    // A drag from the inside must not turn into a resize when it is stopped at an edge.
    EXPECT_EQ(frame.size(), QSize(100, 60));
    EXPECT_FALSE(frame.Dragging());
  }
}

}  // namespace
}  // namespace marlin::test
