/*
 * Exercises the byte-array variant routines through round trips, refused inputs and the state each
 * call leaves behind, then captures debug text through a sink. Reads run on variants that
 * COMObjectSetData filled, so the two routines are checked against each other. Variants sit in a
 * holder whose destructor also runs when a fatal assertion returns early.
 */
#include "support/common/ComObjectAPI.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "compat/debug.h"

namespace {

// A variant that is cleared at the end of the test.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
};

TEST(ComObjectAPI, ZeroBytesGiveAnEmptyByteArray) {
  Var var;
  EXPECT_TRUE(COMObjectSetData(nullptr, 0, &var.v));
  // VT_ARRAY is 0x2000 and VT_UI1 is 0x11, so 8192 + 17 = 8209.
  EXPECT_EQ(var.v.vt, 8209);
  ASSERT_NE(var.v.parray, nullptr);
  EXPECT_EQ(SafeArrayElementCount(var.v.parray), 0u);
  EXPECT_EQ(var.v.parray->rgsabound[0].lLbound, 0);
  // A null Dest is accepted only because Len is 0, which skips the copy.
  EXPECT_TRUE(COMObjectGetData(nullptr, 0, &var.v));
}

TEST(ComObjectAPI, ADiskRecordRoundTrips) {
  std::array<uint8_t, 20> record{};
  // The bytes run from 0xA0 to 0xB3, all different, so a shifted copy would show.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(0xA0 + i);
  Var var;
  ASSERT_TRUE(COMObjectSetData(record.data(), 20, &var.v));
  EXPECT_EQ(SafeArrayElementCount(var.v.parray), 20u);
  std::array<uint8_t, 20> back{};
  ASSERT_TRUE(COMObjectGetData(back.data(), 20, &var.v));
  EXPECT_EQ(back, record);
  // A shorter read takes the start; the variant is left as it was.
  std::array<uint8_t, 4> head{};
  ASSERT_TRUE(COMObjectGetData(head.data(), 4, &var.v));
  EXPECT_EQ(head, (std::array<uint8_t, 4>{0xA0, 0xA1, 0xA2, 0xA3}));
  // Zero locks means the write released its own lock and the reads locked only their copies.
  EXPECT_EQ(var.v.parray->cLocks, 0u);
}

TEST(ComObjectAPI, GetRefusesWhatIsNotAByteArrayOfThatLength) {
  Var empty;
  Var number;
  number.v.vt = VT_I4;
  number.v.lVal = 5;
  Var shorter;
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(COMObjectSetData(eight, 8, &shorter.v));
  struct Case {
    const char* what;
    const VARIANT* v;
    int32_t len;
  } cases[] = {
      {"empty variant", &empty.v, 4},      {"not an array", &number.v, 4}, {"longer than the array", &shorter.v, 9},
      {"negative length", &shorter.v, -1}, {"no variant", nullptr, 4},
  };
  // Nine is the first length past the eight elements; the 16-byte Dest would expose a partial
  // copy.
  for (const auto& c : cases) {
    std::vector<uint8_t> dest(16, 0xEE);
    EXPECT_FALSE(COMObjectGetData(dest.data(), c.len, c.v)) << c.what;
    EXPECT_EQ(dest, std::vector<uint8_t>(16, 0xEE)) << c.what << ": Dest must stay untouched";
  }
}

TEST(ComObjectAPI, SetRefusesANegativeLengthOrMissingBytes) {
  Var negative;
  EXPECT_FALSE(COMObjectSetData("abc", -1, &negative.v));
  // The type is set before the length is checked, so it survives the refusal.
  EXPECT_EQ(negative.v.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(negative.v.parray, nullptr);
  Var missing;
  EXPECT_FALSE(COMObjectSetData(nullptr, 4, &missing.v));
  EXPECT_EQ(missing.v.parray, nullptr);
  EXPECT_FALSE(COMObjectSetData("abc", 3, nullptr));
}

TEST(ComObjectAPI, DebugLogPassesTheTextAsItIs) {
  std::vector<std::string> lines;
  compat::SetDebugSink([&](const std::string& text) { lines.push_back(text); });
  DebugLog("[Storvan]Current Disk is 3 in 1");
  DebugLog("摄像机01");
  DebugLog("");
  // The sink refers to the local lines, so it is removed before they go out of scope.
  compat::SetDebugSink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"[Storvan]Current Disk is 3 in 1", "摄像机01", ""}));
}

}  // namespace
