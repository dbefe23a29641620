/*
 * Checks that copying a byte-array variant gives separate storage and that text survives
 * conversion to a BSTR and back.
 */
#include "compat/variant.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Variant, ByteArrayCopyIsDeep) {
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_ARRAY | VT_UI1;
  a.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(a.parray, nullptr);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a.parray, &data), S_OK);
  std::memcpy(data, "\x01\x02\x03\x04", 4);
  SafeArrayUnaccessData(a.parray);

  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // Each variant must own its array, since both are cleared below.
  EXPECT_NE(b.parray, a.parray);
  EXPECT_EQ(SafeArrayElementCount(b.parray), 4u);
  EXPECT_EQ(std::memcmp(b.parray->pvData, "\x01\x02\x03\x04", 4), 0);
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(a.vt, VT_EMPTY);
}

TEST(Variant, BstrRoundTripsUtf8) {
  BSTR s = compat::BstrFromUtf8("摄像机 ok");
  // The length counts UTF-16 units: 3 Chinese characters, a space and 2 letters make 6, against 12
  // bytes in UTF-8.
  EXPECT_EQ(SysStringLen(s), 6u);
  EXPECT_EQ(compat::Utf8FromBstr(s), "摄像机 ok");
  SysFreeString(s);
}

}  // namespace
