// The client links at load time against Linquet, Pingard and Cairnel and calls their exports by
// name, as here: this program names the three libraries as needed libraries of its own (no
// dlopen) and walks the client's calling order through each.
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "support/cairnel/Cairnel.h"
#include "support/linquet/Linquet.h"
#include "support/linquet/tests/LinquetTestSupport.h"
#include "support/pingard/Pingard.h"

namespace {

std::set<std::string> NeededLibraries() {
  const char* strings = nullptr;
  for (const ElfW(Dyn)* d = _DYNAMIC; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
  std::set<std::string> needed;
  for (const ElfW(Dyn)* d = _DYNAMIC; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_NEEDED && strings != nullptr) needed.insert(strings + d->d_un.d_val);
  return needed;
}

TEST(ClientLinkage, TheThreeLibrariesAreLinkedAtLoadTime) {
  const auto needed = NeededLibraries();
  for (const char* library : {"libLinquet.so", "libPingard.so", "libCairnel.so"})
    EXPECT_EQ(needed.count(library), 1u) << library;
}

TEST(ClientLinkage, TheClientsCallsInItsOrder) {
  // The relay sender's buffer pool.
  const intptr_t pool = MemoryCreateEx(102400, 5120);
  ASSERT_NE(pool, 0);
  void* block = MemoryAlloc(pool, 5000);
  ASSERT_NE(block, nullptr);
  std::memset(block, 'r', 5000);

  // The device check before a log-in.
  EXPECT_EQ(NetSDK_PingFast("127.0.0.1", 300), 1);

  // The relay connection.
  const uint16_t port = linquet::test::FreePort();
  const intptr_t server = LnqCreate(port, LNQ_KIND_SERVER, LNQ_STREAM_TCP);
  linquet::test::Recorder server_events;
  server_events.Attach(server);
  const intptr_t relay = LnqCreate(0, LNQ_KIND_CLIENT, LNQ_STREAM_TCP);
  ASSERT_NE(relay, 0);
  linquet::test::Recorder relay_events;
  EXPECT_EQ(LnqSetReadBack(relay, &linquet::test::Recorder::Callback, reinterpret_cast<intptr_t>(&relay_events)), 0);
  EXPECT_EQ(LnqSetConnectTimeOut(relay, 5000), 0);
  ASSERT_EQ(LnqConnect(relay, "127.0.0.1", port), 0);
  EXPECT_EQ(LnqWrite(relay, "login", 5), 5);
  EXPECT_EQ(LnqWriteBuffer(relay, block, 3000, true, 5000), 3000);
  EXPECT_EQ(LnqWriteBuffer(relay, static_cast<char*>(block) + 3000, 2000, false, 0), 2000);
  const auto got = server_events.Wait(LNQ_EVENT_DATA, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].data, std::string(5000, 'r'));
  EXPECT_EQ(LnqClose(relay), 0);
  EXPECT_EQ(relay_events.Of(LNQ_EVENT_DISCONNECT).size(), 1u);
  EXPECT_EQ(LnqClose(relay), 0);
  EXPECT_EQ(LnqDestroy(relay), 0);
  EXPECT_EQ(LnqDeInit(), 0);
  LnqDestroy(server);

  EXPECT_EQ(MemoryFreeEx(pool, block, 5000), 1);
  MemoryDestroy(pool);
}

}  // namespace
