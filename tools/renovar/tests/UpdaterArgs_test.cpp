// The argument reader: Base64 with noise, the keys' defaults and types, and what is refused.
#include <gtest/gtest.h>

#include "client/core/unBase64.h"
#include "compat/codepage.h"
#include "tools/renovar/UpdaterArgs.h"

namespace renovar {
namespace {

// Checks how the updater's single command-line argument is written and read back: JSON text in
// GB2312, wrapped in Base64. One test sends filled structures through the writer and the reader.
// The others encode hand-made JSON with B64 and look at the reader alone: stray characters,
// conversions between types, defaults for absent keys, and input that must give no result.
std::string B64(const std::string& text) {
  return corvel::EncodeBase64Text(text);
}

TEST(UpdaterArgs, TheClientsTwoArgumentsRoundTrip) {
  TUpdaterArgs download;
  download.URL = "http://127.0.0.1:8080/pkg/U4711.dat";
  download.SAVEFILE = "/opt/客户端/update/U4711.dat";
  // Wider than 32 bits on purpose: if either side cut the handle to 32 bits, it would come back as
  // 3 and the comparison below would fail.
  download.hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x0000'7FFF'0000'0003ull));
  download.ENDMSG = download.UPDATEMSG = 4024;
  download.NEWVER = "V2.1.0";
  download.MD5 = "0cc175b9c0f1b6a831c399e269772661";
  const std::string text = WriteUpdaterArgs(download);
  // The client's text is Base64 of GB2312: the Chinese folder name is two bytes a character.
  EXPECT_NE(corvel::DecodeBase64Text(text).find(compat::Utf8ToGb2312("客户端")), std::string::npos);
  const auto back = ReadUpdaterArgs(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->IsDownload());
  EXPECT_EQ(back->URL, download.URL);
  EXPECT_EQ(back->SAVEFILE, download.SAVEFILE);
  EXPECT_EQ(back->hWnd, download.hWnd);
  EXPECT_EQ(back->ENDMSG, 4024u);
  EXPECT_EQ(back->UPDATEMSG, 4024u);
  EXPECT_EQ(back->MD5, download.MD5);

  TUpdaterArgs install;
  install.MODE = 1;
  install.SAVEFILE = download.SAVEFILE;
  install.MUTEX = "Global\\Vantor.PRO.Ver1.0";
  install.EXEFILE = "/opt/客户端/Corvel";
  // Fields left unset must survive the round trip as their defaults, which the null window handle
  // below confirms.
  const auto i = ReadUpdaterArgs(WriteUpdaterArgs(install));
  ASSERT_TRUE(i);
  EXPECT_FALSE(i->IsDownload());
  EXPECT_EQ(i->MUTEX, install.MUTEX);
  EXPECT_EQ(i->EXEFILE, install.EXEFILE);
  EXPECT_EQ(i->hWnd, nullptr);
}

TEST(UpdaterArgs, LineBreaksAndBlanksInTheBase64AreIgnored) {
  // In this raw string the two backslashes are a JSON escape for one, so the value read equals the
  // C++ literal compared below.
  const std::string clean = B64(R"({"MODE":1,"SAVEFILE":"/tmp/U4711.dat","MUTEX":"Global\\Vantor.PRO.Ver1.0"})");
  std::string noisy;
  // The differing intervals put breaks, blanks and a character outside the Base64 alphabet at
  // changing places within the four-character groups, so the reader cannot rely on group borders.
  for (size_t i = 0; i < clean.size(); ++i) {
    noisy += clean[i];
    if (i % 7 == 3) noisy += "\r\n";
    if (i % 11 == 5) noisy += " \t";
    if (i % 13 == 0) noisy += "*";
  }
  const auto a = ReadUpdaterArgs("\n  " + noisy + "  \n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->MODE, 1);
  EXPECT_EQ(a->SAVEFILE, "/tmp/U4711.dat");
  EXPECT_EQ(a->MUTEX, "Global\\Vantor.PRO.Ver1.0");
}

// A value of another type is converted where possible and otherwise falls back to the default: "1"
// reads as 1, "x" as 0, true as 1, and 2.9 is cut to 2. A null URL reads as empty text.
TEST(UpdaterArgs, KeysAreReadByExactNameWithTheirDefaults) {
  struct Row {
    const char* json;
    int32_t mode;
    std::string url;
    UINT endmsg;
  } rows[] = {
      {R"({})", 0, "", 0},
      {R"({"mode":1,"url":"x","ENDMSG":7})", 0, "", 7},           // lower-case keys are other keys
      {R"({"MODE":"1","URL":5,"ENDMSG":"4024"})", 1, "5", 4024},  // numbers as text, text as number
      {R"({"MODE":"x","URL":null,"ENDMSG":true})", 0, "", 1},
      {R"( /* relaxed */ {"MODE":2.9,"URL":"u"} )", 2, "u", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    const auto a = ReadUpdaterArgs(B64(row.json));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->MODE, row.mode);
    EXPECT_EQ(a->URL, row.url);
    EXPECT_EQ(a->ENDMSG, row.endmsg);
    EXPECT_EQ(a->MD5, "");
    EXPECT_EQ(a->hWnd, nullptr);
  }
}

// Covers both stages of reading: text that does not decode to JSON, and well-formed JSON whose top
// level is an array, string, number or null. An empty object, by contrast, is accepted above.
TEST(UpdaterArgs, WhatIsNotAJsonObjectIsRefused) {
  for (const std::string& arg : {B64("[1,2,3]"), B64("\"MODE\""), B64("42"), B64("{\"MODE\":1"), B64(""),
                                 std::string(""), std::string("not base64 at all"), B64("null")}) {
    SCOPED_TRACE(arg);
    EXPECT_FALSE(ReadUpdaterArgs(arg));
  }
}

}  // namespace
}  // namespace renovar
