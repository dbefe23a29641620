// The stream manager's readers through the changes of their device entries, in a seeded order:
// every reader kind (a cell, a plan recording, an alarm recording, the alarm popup, the relay) on
// an entry that is modified (its address, its port), deleted, kept while its twin (a second entry
// of the same address) is deleted, or whose device goes off line and comes back. Each change is
// applied as the main window applies it (ApplyDeviceChange: the session moved and logged in again,
// MoveEntry; a delete marks the session removed and drops its entry, the owners then remove and
// release their readers). After each step: no freed reader is listed anywhere (a released reader
// is freed 200 ms later, and one still listed then fails the manager's assertion; under
// AddressSanitizer a read of one fails the test), every reader of a kept entry gets data again
// within a few seconds, and a deleted entry keeps no reader and no login on its device.
//
// The readers all count their blocks through the relay's call (Mode 5); the kinds differ as the
// client's do in RecordType (0: the watchdog re-opens a silent one; 1 and 4: the recorder does),
// in their sub stream and in how they open (a cell and the popup through the open thread, the
// recordings and the relay at once).
//
// Seeds: CORVEL_ENTRY_SEED (first seed; default the day of the year, so CI rotates) and
// CORVEL_ENTRY_SEEDS (how many; default 1). bench/stream-entries runs more.

#include <array>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "client/sessions/HikNetDVRCore.h"
#include "client/sessions/StreamMgr.h"
#include "client/sessions/tests/StreamFixture.h"
#include "testbed/devsim/tests/DevsimTesting.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;
using corvel::test::WaitFor;
using streamtest::CountingReader;

enum Kind { kCell, kPlan, kAlarm, kPopup, kRelay, kKinds };
enum Change { kModifyAddress, kModifyPort, kDelete, kDeleteTwin, kOffline, kChanges };
const char* const kKindNames[kKinds] = {"cell", "plan", "alarm", "popup", "relay"};
const char* const kChangeNames[kChanges] = {"modify address", "modify port", "delete", "delete twin",
                                            "off line and back"};

// Four simulated NVRs: a and c share 127.0.0.2, b and d 127.0.0.4, each on its own port. A Modify
// of the address moves an entry a <-> b or c <-> d, one of the port a <-> c or b <-> d.
const char* const kDevices[4] = {"a", "b", "c", "d"};
constexpr int kOtherAddress[4] = {1, 0, 3, 2};
constexpr int kOtherPort[4] = {2, 3, 0, 1};
constexpr int kChannels = 2;

std::string DeviceConfig(const char* name, const char* address) {
  std::string c = devsim::testing::HikDeviceConfig();
  c.replace(c.find("[device dvr]"), 12, std::string("[device ") + name + "]");
  c.replace(c.find("127.0.0.2"), 9, address);
  return c;
}

struct Reader : CountingReader {
  Kind kind = kCell;
};

struct Entry {
  std::unique_ptr<THikNetDVR> session;
  int device = 0;
  std::vector<Reader*> readers;
};

class StreamEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    THikNetDVR::Startup();
    sim_ = devsim::testing::StartSimulator(DeviceConfig("a", "127.0.0.2") + DeviceConfig("b", "127.0.0.4") +
                                           DeviceConfig("c", "127.0.0.2") + DeviceConfig("d", "127.0.0.4"));
    ASSERT_TRUE(sim_);
    for (int i = 0; i < 4; ++i) endpoints_[i] = *sim_->DeviceEndpoint(kDevices[i]);
    mgr_ = std::make_unique<TStreamMgr>(nullptr);
    mgr_->SetFreeDelay(200ms);
    mgr_->SetListedFreeFatal(true);
    mgr_->SetActive(true);
  }
  void TearDown() override {
    for (Entry& e : entries_) ReleaseAll(e);
    mgr_->SetActive(false);  // frees the released readers
    mgr_.reset();
    for (Entry& e : entries_) e.session->SetActive(false);
    for (auto& s : deleted_) s->SetActive(false);
    entries_.clear();
    deleted_.clear();
    sim_.reset();
    THikNetDVR::Cleanup();
  }

  // A new entry of the device, logged in and listed, as the device page's add does it.
  void AddEntry(int device) {
    Entry e;
    e.session = std::make_unique<THikNetDVR>();
    e.device = device;
    Login(*e.session, device);
    mgr_->RegisterDevice(e.session.get(), kChannels);
    entries_.push_back(std::move(e));
  }
  void Login(THikNetDVR& s, int device) {
    s.SetHost(endpoints_[device].address);
    s.Port = endpoints_[device].port;
    s.UserName = "admin";
    s.Password = "12345";
    s.UseDataCallback = true;
    s.SetActive(true);
    ASSERT_TRUE(s.Active) << kDevices[device];
  }
  void AddReader(Entry& e, Kind kind, std::mt19937& rng) {
    auto* r = new Reader;
    r->kind = kind;
    r->Attach(e.session.get(), 0, false);
    r->Host = e.session->Host;
    r->Port = static_cast<uint16_t>(e.session->Port);
    r->Channel = static_cast<int>(rng() % kChannels);
    r->Sub = static_cast<uint8_t>(kind == kAlarm || kind == kPopup ? rng() % 2 : kind == kPlan ? 0 : 1);
    r->RecordType = kind == kPlan ? 1 : kind == kAlarm ? 4 : 0;
    ASSERT_TRUE(mgr_->AddReader(r));
    const bool now = kind == kPlan || kind == kAlarm || kind == kRelay;
    mgr_->OpenSubChannel(r, now, true);
    e.readers.push_back(r);
  }
  // As every owner lets a reader go: removed, then released (freed later on the open thread).
  void Release(Reader* r) {
    mgr_->RemoveReader(r);
    mgr_->ReleaseReader(r);
  }
  void ReleaseAll(Entry& e) {
    for (Reader* r : e.readers) Release(r);
    e.readers.clear();
  }
  // ApplyDeviceChange's kind 2 for a new address or port: the session moves, logs in again there,
  // keeps its listing and its readers' streams open again (MoveEntry).
  void Modify(Entry& e, int device) {
    e.session->SetActive(false);
    Login(*e.session, device);
    e.device = device;
    mgr_->RegisterDevice(e.session.get(), kChannels);
    mgr_->MoveEntry(e.session.get());
  }
  // ApplyDeviceChange's kind 1: the session is marked removed and leaves the manager's lists; the
  // owners (the recorder, the popup, the relay) then let their readers go.
  void Delete(size_t index) {
    Entry& e = entries_[index];
    e.session->Removed = true;
    mgr_->DropEntry(e.session.get());
    e.session->SetActive(false);
    EXPECT_TRUE(mgr_->ReadersOf(e.session.get()).empty());
    ReleaseAll(e);
    deleted_.push_back(std::move(e.session));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  int Sessions(int device) {
    std::istringstream in(sim_->Control(std::string("state ") + kDevices[device]));
    std::string word;
    while (in >> word)
      if (word.rfind("sessions=", 0) == 0) return std::stoi(word.substr(9));
    return -1;
  }
  // The invariants after a step; Wait is how long a kept reader may stay without data.
  void Check(const std::string& step, std::chrono::milliseconds wait) {
    std::set<const TNetDVRDataBase*> live;
    for (const Entry& e : entries_) live.insert(e.readers.begin(), e.readers.end());
    // No reader listed but the live ones (a released one is freed by now or soon).
    for (const Entry& e : entries_)
      for (TNetDVRDataBase* r : mgr_->ReadersOf(e.session.get())) EXPECT_TRUE(live.count(r)) << step;
    for (const auto& s : deleted_) EXPECT_TRUE(mgr_->ReadersOf(s.get()).empty()) << step;
    // Every reader of a kept entry gets data again.
    std::map<const Reader*, int> before;
    for (const Entry& e : entries_)
      for (const Reader* r : e.readers) before[r] = r->blocks;
    for (const Entry& e : entries_) {
      for (const Reader* r : e.readers) {
        EXPECT_TRUE(WaitFor([&] { return r->blocks > before[r] + 2; }, wait))
            << step << ": the " << kKindNames[r->kind] << " reader of channel " << r->Channel << " sub " << int(r->Sub)
            << " on " << kDevices[e.device] << " got no data";
      }
    }
    // Every device holds the logins of its entries only (a deleted entry's is gone).
    for (int d = 0; d < 4; ++d) {
      int expected = 0;
      for (const Entry& e : entries_) expected += e.device == d ? 1 : 0;
      EXPECT_TRUE(WaitFor([&] { return Sessions(d) == expected; }, 5s))
          << step << ": " << kDevices[d] << " holds " << Sessions(d) << " logins, " << expected << " entries";
    }
    // The released readers are freed (each listed one would have failed the assertion).
    EXPECT_TRUE(WaitFor([&] { return mgr_->DeferredCount() == 0; }, 5s)) << step;
  }

  std::unique_ptr<devsim::Simulator> sim_;
  std::array<devsim::Simulator::Endpoint, 4> endpoints_{};
  std::unique_ptr<TStreamMgr> mgr_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<THikNetDVR>> deleted_;
};

unsigned FirstSeed() {
  if (const char* s = std::getenv("CORVEL_ENTRY_SEED")) return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  gmtime_r(&now, &day);
  return static_cast<unsigned>(day.tm_yday);
}

int SeedCount() {
  const char* s = std::getenv("CORVEL_ENTRY_SEEDS");
  return s ? std::max(1, std::atoi(s)) : 1;
}

TEST_F(StreamEntries, EveryReaderKindFollowsItsEntryThroughEveryChange) {
  bool reached[kKinds][kChanges] = {};
  const unsigned first = FirstSeed();
  const int seeds = SeedCount();
  for (unsigned seed = first; seed < first + static_cast<unsigned>(seeds) && !HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (CORVEL_ENTRY_SEED)");
    std::mt19937 rng(seed);
    for (Entry& e : entries_) ReleaseAll(e);
    while (!entries_.empty()) Delete(0);
    // Two entries of one NVR (twins) to begin with.
    AddEntry(0);
    AddEntry(0);
    std::vector<Change> order;
    for (int round = 0; round < 2; ++round)
      for (int c = 0; c < kChanges; ++c) order.push_back(static_cast<Change>(c));
    std::shuffle(order.begin(), order.end(), rng);
    int n = 0;
    for (Change change : order) {
      if (HasFailure()) break;
      const size_t target = rng() % entries_.size();
      // The entry the change is about holds a reader of every kind, and now and then more; a
      // reader or two of either entry are let go first.
      for (Entry& e : entries_) {
        if (!e.readers.empty() && rng() % 3 == 0) {
          const size_t i = rng() % e.readers.size();
          Release(e.readers[i]);
          e.readers.erase(e.readers.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      for (Entry& e : entries_) {
        for (int k = 0; k < kKinds; ++k) {
          const bool has =
              std::any_of(e.readers.begin(), e.readers.end(), [&](const Reader* r) { return r->kind == k; });
          if (!has || rng() % 4 == 0) AddReader(e, static_cast<Kind>(k), rng);
        }
      }
      Check("seed " + std::to_string(seed) + " before step " + std::to_string(n), 8s);
      const std::string step = "seed " + std::to_string(seed) + " step " + std::to_string(n++) + " (" +
                               kChangeNames[change] + " of the entry on " + kDevices[entries_[target].device] + ")";
      Entry& e = entries_[target];
      std::vector<Kind> kinds;  // the kinds the change met: the kept entry's
      std::chrono::milliseconds wait = 8s;
      switch (change) {
        case kModifyAddress:
        case kModifyPort:
          for (const Reader* r : e.readers) kinds.push_back(r->kind);
          Modify(e, change == kModifyAddress ? kOtherAddress[e.device] : kOtherPort[e.device]);
          break;
        case kDelete:
          for (const Reader* r : e.readers) kinds.push_back(r->kind);
          Delete(target);
          AddEntry(static_cast<int>(rng() % 4));
          break;
        case kDeleteTwin: {
          // The other entry is made the twin of this one (a Modify onto its address) and deleted.
          const size_t other = 1 - target;
          if (entries_[other].device != e.device) Modify(entries_[other], e.device);
          for (const Reader* r : e.readers) kinds.push_back(r->kind);
          Delete(other);
          AddEntry(static_cast<int>(rng() % 4));
          break;
        }
        case kOffline:
          for (const Reader* r : e.readers) kinds.push_back(r->kind);
          // The device drops every connection; each session of it (the twin's too) logs in again,
          // as the reconnect does. The streams come back through the watchdog once their silence
          // is seen (10 s).
          EXPECT_EQ(sim_->Control(std::string("drop ") + kDevices[e.device] + " all").rfind("ok", 0), 0u);
          for (Entry& of : entries_) {
            if (of.device != e.device) continue;
            of.session->SetActive(false);
            Login(*of.session, of.device);
          }
          wait = 25s;
          break;
        default:
          break;
      }
      const int failures_before = ::testing::UnitTest::GetInstance()->failed_test_count();
      Check(step, wait);
      if (!HasFailure() && failures_before == 0)
        for (Kind k : kinds) reached[k][change] = true;
    }
  }
  std::ostringstream table;
  table << "reader kind x change reached (" << seeds << " seeds from " << first << "):\n";
  bool all = true;
  for (int k = 0; k < kKinds; ++k) {
    table << "  " << kKindNames[k] << ":";
    for (int c = 0; c < kChanges; ++c) {
      table << (c ? ", " : " ") << kChangeNames[c] << (reached[k][c] ? " yes" : " NO");
      all = all && reached[k][c];
    }
    table << "\n";
  }
  std::printf("%s", table.str().c_str());
  EXPECT_TRUE(all) << table.str();
}

}  // namespace
