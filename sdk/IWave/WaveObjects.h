#pragma once
// The two objects of the audio component: TWaveInObject captures from the default input through
// compat::WaveInput and raises OnWaveData once a packet is full; TWaveOutObject plays through
// compat::WaveOutput. A-law is converted here, so the devices see 16-bit PCM only.
//
// Threads: see IWave_TLB.h. lock_ guards each object's device and settings; the capture thread
// raises the event without it (it takes only the sinks, under the connection point's lock).

#include <atomic>
#include <memory>
#include <mutex>

#include "compat/wavein.h"
#include "compat/waveout.h"
#include "sdk/IWave/IWave_TLB.h"

// Objects alive in this library (DllCanUnloadNow).
extern std::atomic<long> g_iwave_objects;

// The format the values of Open or Start name; false for a value outside the tables.
struct TWaveFormat {
  int SampleRate = 8000;
  int Channels = 1;
  bool ALaw = false;
};
bool WaveFormatOf(LONGLONG Channels, LONGLONG RateIndex, LONGLONG Format, TWaveFormat* Out);

// IDispatch of an interface used through its vtable only: no type information and no late-bound
// calls.
template <class Interface>
class TVtableDispatch : public Interface {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT count, LCID, DISPID* ids) override {
    if (ids == nullptr) return E_POINTER;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

class TWaveInObject final : public TVtableDispatch<IWaveIn>, public IConnectionPointContainer {
 public:
  TWaveInObject();
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Open() override;
  HRESULT Start(VARIANT PacketMs, VARIANT Channels, VARIANT RateIndex, VARIANT Format) override;
  HRESULT Close() override;
  HRESULT EnumConnectionPoints(void** enumerator) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

 private:
  ~TWaveInObject();
  void RaiseData(const uint8_t* Pcm, size_t Bytes);
  compat::RefCount refs_;
  compat::ConnectionPoint* events_;  // owned (one reference)
  std::mutex lock_;
  bool opened_ = false;                       // guarded by lock_
  bool a_law_ = false;                        // written before the capture starts
  std::unique_ptr<compat::WaveInput> input_;  // guarded by lock_
};

class TWaveOutObject final : public TVtableDispatch<IWaveOut> {
 public:
  TWaveOutObject();
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Open(VARIANT Channels, VARIANT Format, VARIANT RateIndex, VARIANT BufferBytes, VARIANT BufferCount) override;
  HRESULT get_IsOpen(VARIANT_BOOL* Value) override;
  HRESULT Play(VARIANT Data, LONG Size) override;
  HRESULT Close() override;

 private:
  ~TWaveOutObject();
  compat::RefCount refs_;
  std::mutex lock_;
  std::unique_ptr<compat::WaveOutput> output_;  // guarded by lock_
  bool a_law_ = false;                          // guarded by lock_
  size_t max_queued_ = 0;                       // guarded by lock_: bytes of PCM
};
