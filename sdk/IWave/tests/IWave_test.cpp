// The audio component loaded as COM loads it: registration, the value tables of its calls, what
// TWaveOut plays (SDL's disk driver writes it to a file) and what TWaveIn captures (the disk
// driver reads it from a file), in PCM and A-law, and no data event after Close.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/com.h"
#include "compat/registry.h"
#include "sdk/IWave/IWave_TLB.h"
#include "sdk/encoder/g711.h"
#include "support/common/ComObjectAPI.h"
#include "tests/support/TestHome.h"
#include "tests/support/Wait.h"

namespace {

using corvel::test::HomeDir;
using corvel::test::WaitFor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Wraps the value as a VT_UI1 variant, the type most arguments of Open and Start take in these
// tests. The cast keeps the low 8 bits, so values must stay within 0 to 255.
VARIANT Byte(int value) {
  return compat::VariantUI1(static_cast<BYTE>(value));
}

// Used for the buffer size, which as 4096 does not fit the one-byte variant above.
VARIANT Short(int value) {
  return compat::VariantI2(static_cast<SHORT>(value));
}

// Builds little-endian 16-bit PCM that climbs from -16000 by step per sample. Sample 0 is 0xC180
// and is stored as 80 C1; with step 37 sample 1 is -15963. The tests keep the last value within
// int16_t (799 * 37 - 16000 = 13563), so no sample repeats and a match can lie at one position
// only.
std::vector<uint8_t> Ramp(size_t samples, int step) {
  std::vector<uint8_t> pcm(samples * 2);
  for (size_t i = 0; i < samples; ++i) {
    const auto s = static_cast<int16_t>(static_cast<int>(i) * step - 16000);
    pcm[2 * i] = static_cast<uint8_t>(s & 0xFF);
    pcm[2 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
  }
  return pcm;
}

// A file that does not exist yet gives an empty vector, so a test can poll for output before the
// driver has created it.
std::vector<uint8_t> ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Looks for needle as one unbroken run. What the device writes before or after the block does not
// matter, but a gap inside it fails the search.
bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// SDL's disk driver for this process: what plays goes to out.raw, what is captured comes from
// in.raw (both read when a device opens).
class IWave : public ::testing::Test {
 protected:
  // Runs before each test. The variables must be set before a device opens, and registering here
  // again lets the test that unregisters the library run in any order.
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (HomeDir() / "out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", (HomeDir() / "in.raw").c_str(), 1);
    ASSERT_EQ(compat::RegisterServerLibrary("libIWave.so"), S_OK);
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result; callers therefore test
  // the pointer themselves before using it.
  template <class T>
  compat::ComPtr<T> Make(const CLSID& clsid, const IID& iid) {
    compat::ComPtr<T> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.put_void()), S_OK);
    return object;
  }
};

// A sink that keeps the bytes of every OnWaveData.
class DataSink final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    // The event interface is a dispinterface, so its calls arrive through IDispatch::Invoke and
    // the same pointer serves all three ids.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_IWaveInEvents) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Counts without deleting, since the sink lives on the test's stack. A count back at 1 shows
  // that the connection point has let go of it.
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Runs on the capture thread and accepts just the one event: sender, data and size, in that
  // order. The size argument sets the length of the copy taken from the data variant.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    LONGLONG size = 0;
    const VARIANT* sender = compat::DispArg(params, 0);
    if (id != DISPID_OnWaveData || params->cArgs != 3 || sender == nullptr || sender->vt != VT_DISPATCH ||
        !compat::DispArgInteger(params, 2, &size))
      return DISP_E_MEMBERNOTFOUND;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (!COMObjectGetData(data.data(), static_cast<int32_t>(size), compat::DispArg(params, 1))) return E_FAIL;
    // The lock is taken after the copy, so the test thread polling Packets() is held up only for
    // the two appends.
    std::lock_guard<std::mutex> g(lock);
    packets.push_back(static_cast<int>(size));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return S_OK;
  }
  size_t Packets() {
    std::lock_guard<std::mutex> g(lock);
    return packets.size();
  }
  std::atomic<ULONG> refs{1};
  std::mutex lock;
  std::vector<int> packets;    // guarded by lock
  std::vector<uint8_t> bytes;  // guarded by lock
};

TEST_F(IWave, ValueTablesOfOpenAndStart) {
  // The capture device opens this file, so it has to exist even though this test never looks at
  // the captured samples.
  std::ofstream(HomeDir() / "in.raw", std::ios::binary).write("\0\0", 2);  // the capture's file
  auto out = Make<IWaveOut>(CLASS_TWaveOut, IID_IWaveOut);
  auto in = Make<IWaveIn>(CLASS_TWaveIn, IID_IWaveIn);
  ASSERT_TRUE(out && in);
  ASSERT_EQ(in->Open(), S_OK);
  struct OutCase {
    int channels, format, rate, bytes, count;
    HRESULT expected;
  } outs[] = {{1, 0, 1, 4096, 10, S_OK},         {1, 0, 0, 4096, 10, S_OK},         {1, 2, 1, 4096, 10, S_OK},
              {0, 0, 1, 4096, 10, E_INVALIDARG}, {1, 1, 1, 4096, 10, E_INVALIDARG}, {1, 0, 2, 4096, 10, E_INVALIDARG},
              {1, 0, 1, 0, 10, E_INVALIDARG},    {1, 0, 1, 4096, 0, E_INVALIDARG}};
  // Each refused row spoils one argument of a valid call: channels 0, format 1, rate index 2,
  // buffer size 0, buffer count 0. A refused Open must leave the object closed, and Close is
  // called after it all the same.
  for (const OutCase& c : outs) {
    EXPECT_EQ(out->Open(Byte(c.channels), Byte(c.format), Byte(c.rate), Short(c.bytes), Byte(c.count)), c.expected)
        << c.channels << " " << c.format << " " << c.rate << " " << c.bytes << " " << c.count;
    VARIANT_BOOL open = VARIANT_FALSE;
    ASSERT_EQ(out->get_IsOpen(&open), S_OK);
    EXPECT_EQ(open, c.expected == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
    out->Close();
    ASSERT_EQ(out->get_IsOpen(&open), S_OK);
    EXPECT_EQ(open, VARIANT_FALSE);
  }
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  // A variant of a non-numeric type is refused just like a number outside the table.
  EXPECT_EQ(out->Open(text, Byte(0), Byte(1), Short(4096), Byte(10)), E_INVALIDARG);

  struct InCase {
    int ms, channels, rate, format;
    HRESULT expected;
  } ins[] = {{25, 1, 1, 0, S_OK},        {50, 1, 1, 0, S_OK},         {8, 1, 0, 0, S_OK},         {25, 1, 1, 2, S_OK},
             {0, 1, 1, 0, E_INVALIDARG}, {25, 3, 1, 0, E_INVALIDARG}, {25, 1, 1, 1, E_INVALIDARG}};
  // The refused rows have a packet length of 0, 3 channels and format 1. Close follows each Start,
  // also a refused one, and the object can be started again without another Open.
  for (const InCase& c : ins) {
    EXPECT_EQ(in->Start(Byte(c.ms), Byte(c.channels), Byte(c.rate), Byte(c.format)), c.expected) << c.ms;
    EXPECT_EQ(in->Close(), S_OK);
  }
}

TEST_F(IWave, WaveOutPlaysPcmAndALawAndBoundsItsQueue) {
  auto out = Make<IWaveOut>(CLASS_TWaveOut, IID_IWaveOut);
  ASSERT_TRUE(out);
  VARIANT none;
  VariantInit(&none);
  const std::vector<uint8_t> pcm = Ramp(800, 37);
  VARIANT block;
  VariantInit(&block);
  // 800 samples make a block of 1600 bytes, packed into a variant array as a COM caller would pass
  // it.
  ASSERT_TRUE(COMObjectSetData(pcm.data(), static_cast<int32_t>(pcm.size()), &block));
  EXPECT_EQ(out->Play(block, static_cast<LONG>(pcm.size())), E_FAIL);  // not open

  ASSERT_EQ(out->Open(Byte(1), Byte(0), Byte(1), Short(4096), Byte(10)), S_OK);
  EXPECT_EQ(out->Play(block, static_cast<LONG>(pcm.size())), S_OK);
  EXPECT_EQ(out->Play(block, static_cast<LONG>(pcm.size()) + 1), E_INVALIDARG);  // more than the array holds
  EXPECT_EQ(out->Play(none, 10), E_INVALIDARG);
  // Far more than the 10 buffers of 4096 bytes at once: the excess is dropped, not queued.
  int dropped = 0;
  // The bound is 10 * 4096 = 40960 bytes, about 25 blocks of 1600, while this loop offers 64000
  // bytes far faster than they play. S_FALSE marks a dropped block.
  for (int i = 0; i < 40; ++i) dropped += out->Play(block, static_cast<LONG>(pcm.size())) == S_FALSE;
  EXPECT_GT(dropped, 0);
  ASSERT_TRUE(WaitFor([&] { return Contains(ReadAll(HomeDir() / "out.raw"), pcm); }, 20s));
  out->Close();
  VariantClear(&block);

  // A-law codes play as their linear samples.
  std::vector<uint8_t> codes(800);
  g711::EncodeBlock(true, Ramp(800, 29).data(), 800, codes.data());
  std::vector<uint8_t> expected(1600);
  // A-law loses precision, so the played samples are compared with the decoded codes and not with
  // the ramp they came from.
  g711::DecodeBlock(true, codes.data(), 800, expected.data());
  // The driver takes the file name when a device opens, so this must come before the next Open. A
  // new file also keeps the PCM output above out of the search.
  setenv("SDL_DISKAUDIOFILE", (HomeDir() / "alaw.raw").c_str(), 1);
  ASSERT_EQ(out->Open(Byte(1), Byte(2), Byte(1), Short(4096), Byte(10)), S_OK);
  ASSERT_TRUE(COMObjectSetData(codes.data(), static_cast<int32_t>(codes.size()), &block));
  EXPECT_EQ(out->Play(block, static_cast<LONG>(codes.size())), S_OK);
  VariantClear(&block);
  ASSERT_TRUE(WaitFor([&] { return Contains(ReadAll(HomeDir() / "alaw.raw"), expected); }, 20s));
}

TEST_F(IWave, WaveInRaisesPacketsOfWhatIsCapturedUntilClosed) {
  // Half a second of 8 kHz samples to capture.
  const std::vector<uint8_t> pcm = Ramp(4000, 8);
  std::ofstream(HomeDir() / "in.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
  auto in = Make<IWaveIn>(CLASS_TWaveIn, IID_IWaveIn);
  ASSERT_TRUE(in);
  compat::ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(in->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
  compat::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID_IWaveInEvents, point.put()), S_OK);
  DataSink sink;
  DWORD cookie = 0;
  // The sink is attached before Start so that the first packet is not missed; the comparison below
  // begins at the file's first sample.
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

  ASSERT_EQ(in->Open(), S_OK);
  ASSERT_EQ(in->Start(Byte(25), Byte(1), Byte(1), Byte(0)), S_OK);  // 25 ms at 8 kHz: 400 bytes
  // 12 packets of 400 bytes are 4800 bytes, enough for the 4000 compared below and still less than
  // the 8000 bytes in the file.
  ASSERT_TRUE(WaitFor([&] { return sink.Packets() >= 12; }, 20s));
  ASSERT_EQ(in->Close(), S_OK);
  {
    std::lock_guard<std::mutex> g(sink.lock);
    EXPECT_TRUE(std::all_of(sink.packets.begin(), sink.packets.end(), [](int n) { return n == 400; }));
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 4000, sink.bytes.begin())) << "the file's first samples";
  }
  const size_t after_close = sink.Packets();
  // 200 ms is the time of eight 25 ms packets, so a capture still running would show up in the
  // count.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.Packets(), after_close);

  // A-law: 50 ms packets of 400 codes, the file's samples coded.
  {
    std::lock_guard<std::mutex> g(sink.lock);
    sink.packets.clear();
    sink.bytes.clear();
  }
  // 50 ms at 8 kHz are 400 samples, and A-law takes one byte for each. The device opens again
  // here, so the file is read from its start; four packets give the 1600 codes compared below.
  ASSERT_EQ(in->Start(Byte(50), Byte(1), Byte(1), Byte(2)), S_OK);
  ASSERT_TRUE(WaitFor([&] { return sink.Packets() >= 4; }, 20s));
  in->Close();
  std::vector<uint8_t> coded(1600);
  g711::EncodeBlock(true, pcm.data(), 1600, coded.data());
  {
    std::lock_guard<std::mutex> g(sink.lock);
    EXPECT_EQ(sink.packets[0], 400);
    ASSERT_GE(sink.bytes.size(), 1600u);
    EXPECT_TRUE(std::equal(coded.begin(), coded.end(), sink.bytes.begin()));
  }
  // The sink is declared after the connection point and so is destroyed first; the point must drop
  // its reference before the test ends.
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(sink.refs, 1u);
}

TEST_F(IWave, ACaptureDeviceThatDoesNotOpenFailsTheStart) {
  auto in = Make<IWaveIn>(CLASS_TWaveIn, IID_IWaveIn);
  ASSERT_TRUE(in);
  // No file of this name is created, so the disk driver has nothing to open.
  setenv("SDL_DISKAUDIOFILEIN", (HomeDir() / "missing.raw").c_str(), 1);
  EXPECT_EQ(in->Start(Byte(25), Byte(1), Byte(1), Byte(0)), E_FAIL);
  EXPECT_EQ(in->Close(), S_OK);
}

TEST_F(IWave, ClassesAreRegisteredByTheLibraryAndRemovedAgain) {
  compat::ComPtr<IUnknown> object;
  // The class is found but lacks the interface asked for, which must be told apart from a class
  // that is not registered.
  EXPECT_EQ(CoCreateInstance(CLASS_TWaveIn, nullptr, CLSCTX_INPROC_SERVER, IID_IWaveOut, object.put_void()),
            E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstance(CLASS_TWaveOut, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()), S_OK);
  // Drops the last reference before the library is unregistered.
  object = {};
  ASSERT_EQ(compat::UnregisterServerLibrary("libIWave.so"), S_OK);
  EXPECT_EQ(CoCreateInstance(CLASS_TWaveIn, nullptr, CLSCTX_INPROC_SERVER, IID_IWaveIn, object.put_void()),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
