// The session base both libraries build on: the lists' free-outside-the-lock rule, the header cap,
// channel names, the make-name rows, the notify window on a running and on the dropping dispatcher,
// and the Hik record helpers where the two sessions differ (text cut) or a device lies (counts).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "compat/bytes.h"
#include "compat/message.h"
#include "plugins/session/HikRecords.h"
#include "plugins/session/MakeNames.h"
#include "plugins/session/SessionLists.h"
#include "plugins/session/SessionNotify.h"

namespace corvel::session {
namespace {

using namespace std::chrono_literals;

struct TChannel {
  int Number = 0;
};

// Three numbered channels go in, and the handler records the order in which they come out.
TEST(SessionLists, ChannelsAreFreedOutsideTheLockInOrder) {
  TThreadList<TChannel> list;
  for (int i = 0; i < 3; ++i) AppendChannel(list, std::make_unique<TChannel>(TChannel{i}));
  std::vector<int> freed;
  // The handler uses the list: a free under its lock would deadlock here.
  ClearChannelList<TChannel>(list, [&](TChannel* c) {
    freed.push_back(c->Number);
    // The list was swapped empty before the first free, so the handler sees no objects, not even
    // those still waiting to be freed.
    EXPECT_EQ(ChannelObjects(list), 0);
    EXPECT_EQ(ChannelAt(list, 0, 3), nullptr);
  });
  EXPECT_EQ(freed, (std::vector<int>{0, 1, 2}));
}

// The list holds an object, a gap and an object. ChannelAt looks at one index alone and so reaches
// index 2 across the gap, while ForLeadingChannels ends its walk at index 1.
TEST(SessionLists, ChannelAtAndLeadingChannelsStopAtTheGaps) {
  TThreadList<TChannel> list;
  AppendChannel(list, std::make_unique<TChannel>(TChannel{0}));
  // A null entry takes up a place in the list, which makes the gap.
  AppendChannel(list, std::unique_ptr<TChannel>());
  AppendChannel(list, std::make_unique<TChannel>(TChannel{2}));
  EXPECT_EQ(ChannelAt(list, -1, 3), nullptr);
  EXPECT_EQ(ChannelAt(list, 2, 2), nullptr);  // past the session's count
  EXPECT_EQ(ChannelAt(list, 5, 9), nullptr);  // past the list
  ASSERT_NE(ChannelAt(list, 2, 3), nullptr);
  int visited = 0;
  ForLeadingChannels(list, 3, [&](TChannel&) { ++visited; });
  // Only index 0 is visited, although the count of 3 covers the object at index 2.
  EXPECT_EQ(visited, 1);
}

// Handle 7 is used twice, with sub 0 and then sub 1, so that the returned sub index tells which of
// the two records was removed.
TEST(SessionLists, StreamRecords) {
  TStreamList list;
  AddStream(list, {0, 0, 7});
  AddStream(list, {1, 1, 8});
  AddStream(list, {2, 1, 7});
  // A miss must leave the list as it was, hence the count of 3 on the next line.
  EXPECT_EQ(RemoveStream(list, 99), -1);
  EXPECT_EQ(StreamCount(list), 3);
  // Marking keeps the record in its place: the copy below still has three entries, with -1 in the
  // middle one.
  MarkStreamClosed(list, 8);
  const auto last_first = StreamsLastFirst(list);
  ASSERT_EQ(last_first.size(), 3u);
  EXPECT_EQ(last_first[0].Channel, 2);
  EXPECT_EQ(last_first[1].Handle, -1);
  EXPECT_EQ(RemoveStream(list, 7), 0);  // the first record of the handle
  // The first record of handle 7 is gone by now, so the same call finds the one added last and
  // returns its sub index.
  EXPECT_EQ(RemoveStream(list, 7), 1);
  ClearStreamList(list);
  EXPECT_EQ(StreamCount(list), 0);
}

// The result is checked for a length over the cap, under it, negative, and with null data.
TEST(SessionLists, HeaderCopiesAreCutToTheirCap) {
  std::vector<uint8_t> header(3000, 0xAB), copy;
  EXPECT_EQ(StoreHeaderCopy(copy, header.data(), 3000, 1024), 1024);
  EXPECT_EQ(copy.size(), 1024u);
  EXPECT_EQ(StoreHeaderCopy(copy, header.data(), 40, 2048), 40);
  EXPECT_EQ(StoreHeaderCopy(copy, header.data(), -5, 2048), 0);
  EXPECT_EQ(StoreHeaderCopy(copy, nullptr, 40, 2048), 0);
  // The last call stored nothing, yet it must replace the 40 bytes copied earlier, not leave them.
  EXPECT_TRUE(copy.empty());
}

TEST(SessionLists, DefaultChannelNames) {
  EXPECT_EQ(DefaultChannelName("Camera ", 10), "Camera 10");
  EXPECT_EQ(DefaultChannelName("Camera ", 1), "Camera 01");
  EXPECT_EQ(DefaultChannelName("Camera ", 100), "Camera 100");
  // The two-digit minimum counts digits without the sign, so -4 becomes -04.
  EXPECT_EQ(DefaultChannelName("Camera ", -4), "Camera -04");
  // One more than the largest 32-bit int, as a channel with that number would show it; the
  // parameter is 64 bits wide to hold it.
  EXPECT_EQ(DefaultChannelName("Camera ", int64_t{2147483647} + 1), "Camera 2147483648");
}

TEST(MakeNames, RowsReplaceOnlyTheirCodes) {
  constexpr TMakeNameTable table = MakeNamesWith({{6, "six"}, {36, "thirty-six"}});
  // Checked while compiling, which also proves that the table can be built as a constant.
  static_assert(table[6][0] == 's' && table[36][0] == 't');
  // The other codes must keep the text of the shared table.
  for (int code = 0; code < kMakeCodes; ++code) {
    if (code != 6 && code != 36) {
      EXPECT_STREQ(table[code], kMakeNames[code]) << code;
    }
  }
}

// The loop runs on the test's own thread, so seen needs no lock.
TEST(NotifyWindow, HandsNoticesToOnNotifyOnItsOwnersThread) {
  compat::MessageLoop loop;
  TfrmDVRNotifyWnd window(loop);
  std::vector<WPARAM> seen;
  window.OnNotify = [&](TMessage& m) {
    // Thrown for the second of three notices; the third must still arrive.
    if (m.WParam == 2) throw std::runtime_error("a handler's fault stays in the window");
    seen.push_back(m.WParam);
  };
  ASSERT_TRUE(compat::PostMessage(window.Handle(), WM_DVR_NOTIFY + 1, 9, 0));  // another message
  for (WPARAM w : {1, 2, 3}) ASSERT_TRUE(compat::PostMessage(window.Handle(), WM_DVR_NOTIFY, w, 0));
  // Handlers run only while the loop is driven here. Notices 1 and 3 make the two entries waited
  // for, and the time limit ends the wait if one is lost.
  EXPECT_TRUE(loop.RunUntil([&] { return seen.size() == 2; }, 5000ms));
  EXPECT_EQ(seen, (std::vector<WPARAM>{1, 3}));
}

TEST(NotifyWindow, TheDroppingDispatcherDropsEveryNotice) {
  TfrmDVRNotifyWnd window(DroppingDispatcher());
  int seen = 0;
  window.OnNotify = [&](TMessage&) { ++seen; };
  // Posting still reports success, so a sender cannot tell that the notice was dropped.
  EXPECT_TRUE(compat::PostMessage(window.Handle(), WM_DVR_NOTIFY, 0x8000, 1));
  EXPECT_EQ(seen, 0);
}

// Each case gives the field size, the cut rule and the bytes expected. A field of 6 with KeepNul
// has 5 usable bytes; "ab" and one double-byte character take 4, and the next character would need
// 6, so 4 are written.
TEST(HikRecords, TextsAreCutWithoutSplittingACharacter) {
  // "ab" and two double-byte characters: six GB2312 bytes.
  const std::string text = "ab\xE4\xB8\xAD\xE6\x96\x87";
  struct Case {
    size_t field;
    hik::TTextCut cut;
    size_t written;
  };
  for (const Case c : {Case{6, hik::TTextCut::WholeField, 6}, Case{6, hik::TTextCut::KeepNul, 4},
                       Case{5, hik::TTextCut::WholeField, 4}, Case{3, hik::TTextCut::WholeField, 2},
                       Case{1, hik::TTextCut::KeepNul, 0}}) {
    // Filled with 0xEE, so that both a write past the field and a byte left unpadded inside it
    // show up.
    std::vector<uint8_t> field(8, 0xEE);
    EXPECT_EQ(hik::PutRecordText(field.data(), c.field, text, c.cut), c.written) << c.field;
    EXPECT_EQ(field[c.field], 0xEE) << "nothing past the field";
    for (size_t i = c.written; i < c.field; ++i) EXPECT_EQ(field[i], 0) << i;
    // UTF-8 lengths of the GB2312 prefixes 0, 2, 4 and 6 bytes long.
    const size_t utf8 = c.written == 6 ? 8 : c.written == 4 ? 5 : c.written;
    // The bytes read back are UTF-8 again, where each of the two characters takes three bytes: 4
    // bytes in the field return as 5.
    EXPECT_EQ(hik::RecordText(field.data(), c.field), text.substr(0, utf8)) << c.field;
  }
}

TEST(HikRecords, FieldsRoundTripAtTheirPlaces) {
  std::vector<uint8_t> picture(hik::kPictureRecord, 0);
  // Attributes is given as 9 on purpose, to show that the record gets 2 regardless.
  hik::PutOsd(picture, {.Show = 1, .X = 300, .Y = 20, .Type = 3, .Attributes = 9, .Week = 1});
  EXPECT_EQ(compat::LoadLE16(picture.data() + 884), 300);
  EXPECT_EQ(picture[890], 2) << "the device's only attribute, whatever is asked";
  const hik::TOsd osd = hik::GetOsd(picture);
  EXPECT_EQ(osd.X, 300);
  EXPECT_EQ(osd.Week, 1);
  EXPECT_EQ(osd.Attributes, 2);

  std::vector<uint8_t> net(hik::kNetRecord, 0);
  hik::PutNet(net, {"10.1.2.3", 8000, "255.255.255.0", "10.1.2.9", "10.1.2.1"}, hik::TTextCut::KeepNul);
  const hik::TNetSettings back = hik::GetNet(net);
  EXPECT_EQ(back.IP, "10.1.2.3");
  EXPECT_EQ(back.Port, 8000);
  EXPECT_EQ(back.Mask, "255.255.255.0");
  EXPECT_EQ(back.Gateway, "10.1.2.1");
  // The fourth text given to PutNet is looked up at its byte in the record, as the checks above do
  // not cover it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(net.data() + 110)), "10.1.2.9");
}

TEST(HikRecords, ChannelNumbersAndDisksKeepTheirCaps) {
  // Four numbers from 1, then two from 33, all within the cap of 64.
  EXPECT_EQ(hik::ChannelNumbers(4, 1, 2, 33, 64), (std::vector<int>{1, 2, 3, 4, 33, 34}));
  // The cap of 4 covers both ranges together: after 1 and 2 there is room for just two of the five
  // from 33.
  EXPECT_EQ(hik::ChannelNumbers(2, 1, 5, 33, 4), (std::vector<int>{1, 2, 33, 34}));
  std::vector<uint8_t> state(hik::kWorkStateRecord, 0);
  // Each disk gets its own value, 1000 plus its index, so that a shifted entry would be noticed.
  for (int i = 0; i < hik::kMaxDisks; ++i) compat::StoreLE32(state.data() + 4 + 12 * i, 1000u + i);
  // The claimed count of 200 is far more than the work state has room for.
  const auto record = hik::DiskRecord(200, std::span<const uint8_t, hik::kWorkStateRecord>(state.data(), state.size()));
  ASSERT_EQ(record.size(), static_cast<size_t>(hik::kDiskRecordBytes));
  EXPECT_EQ(compat::LoadLE32(record.data() + 4), 16u) << "a device's larger count is cut";
  // Entry 15 is the last of the 16 kept and must carry 1000 + 15.
  EXPECT_EQ(compat::LoadLE32(record.data() + 8 + 15 * hik::kDiskEntryBytes + 4), 1015u);
}

}  // namespace
}  // namespace corvel::session
