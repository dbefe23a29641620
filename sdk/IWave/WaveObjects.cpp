/*
 * Implements the capture and playback objects over SDL audio devices that work in 16-bit PCM, with
 * A-law converted at the edge. Captured packets arrive on the device's own thread, are coded if
 * asked, and go to the connected event sinks as byte arrays. Blocks to be played are decoded if
 * needed and queued up to a limit set when the output is opened. In both classes a mutex guards
 * the device pointer, and starting again replaces the device in use.
 */
#include "sdk/IWave/WaveObjects.h"

#include <vector>

#include "compat/export_guard.h"
#include "sdk/encoder/g711.h"
#include "support/common/ComObjectAPI.h"

// Lowered as the last statement of each destructor, after the device is closed, so DllCanUnloadNow
// does not see zero while a capture is still being stopped.
std::atomic<long> g_iwave_objects{0};

namespace {

// Wraps the variant as a one-argument call so that DispArgInteger can read it; false makes the
// callers refuse the value.
bool IntegerOf(VARIANT Value, LONGLONG* Out) {
  DISPPARAMS params{&Value, nullptr, 1, 0};
  return compat::DispArgInteger(&params, 0, Out);
}

}  // namespace

// Checks the values at full width before narrowing them, so a huge channel number cannot be cut
// down to 1 or 2. Out is untouched on refusal. Channels 1, rate index 1 and format 2 give mono,
// 8000 Hz, A-law.
bool WaveFormatOf(LONGLONG Channels, LONGLONG RateIndex, LONGLONG Format, TWaveFormat* Out) {
  if (Channels < 1 || Channels > 2) return false;
  if (RateIndex != 0 && RateIndex != 1) return false;
  if (Format != 0 && Format != 2) return false;
  Out->Channels = static_cast<int>(Channels);
  Out->SampleRate = RateIndex == 1 ? 8000 : 16000;
  Out->ALaw = Format == 2;
  return true;
}

// ---- TWaveInObject

TWaveInObject::TWaveInObject() : events_(new compat::ConnectionPoint(this, DIID_IWaveInEvents, 8)) {
  ++g_iwave_objects;
}

// Close comes first because it waits for the capture thread; after it no RaiseData can be walking
// the sinks that are cleared next. The connection point is released, not deleted, as a client may
// still hold a reference from FindConnectionPoint.
TWaveInObject::~TWaveInObject() {
  Close();
  events_->Clear();
  events_->Release();
  --g_iwave_objects;
}

HRESULT TWaveInObject::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IUnknown is answered through the IWaveIn base each time: the object has more than one IUnknown
  // base, and COM clients compare this pointer to tell whether two interfaces belong to one
  // object.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWaveIn) {
    *object = static_cast<IWaveIn*>(this);
  } else if (riid == IID_IConnectionPointContainer) {
    *object = static_cast<IConnectionPointContainer*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG TWaveInObject::AddRef() {
  return refs_.Add();
}

ULONG TWaveInObject::Release() {
  const ULONG left = refs_.Drop();
  if (left == 0) delete this;
  // Returns the local copy, since the object may already be deleted.
  return left;
}

HRESULT TWaveInObject::EnumConnectionPoints(void** enumerator) {
  if (enumerator != nullptr) *enumerator = nullptr;
  return E_NOTIMPL;
}

HRESULT TWaveInObject::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  if (!(riid == DIID_IWaveInEvents)) return CONNECT_E_NOCONNECTION;
  events_->AddRef();
  *point = events_;
  return S_OK;
}

// Brings up SDL audio only; the capture device is opened in Start.
HRESULT TWaveInObject::Open() {
  std::lock_guard<std::mutex> g(lock_);
  opened_ = compat::StartSdlAudio();
  return opened_ ? S_OK : E_FAIL;
}

HRESULT TWaveInObject::Start(VARIANT PacketMs, VARIANT Channels, VARIANT RateIndex, VARIANT Format) {
  try {
    LONGLONG ms = 0, channels = 0, rate = 0, format = 0;
    TWaveFormat wave;
    if (!IntegerOf(PacketMs, &ms) || !IntegerOf(Channels, &channels) || !IntegerOf(RateIndex, &rate) ||
        !IntegerOf(Format, &format) || ms < 1 || ms > 1000 || !WaveFormatOf(channels, rate, format, &wave)) {
      compat::SetErrorText("TWaveIn.Start: values outside the tables");
      return E_INVALIDARG;
    }
    // Called before the lock is taken, because Close locks the same non-recursive mutex. It runs
    // only once the values are accepted, so a refused Start leaves a running capture alone.
    Close();
    std::lock_guard<std::mutex> g(lock_);
    // Set before the device opens: RaiseData reads it on the capture thread without the lock, and
    // packets may come as soon as the device runs.
    a_law_ = wave.ALaw;
    // Packets are measured as 16-bit PCM even for A-law. 20 ms of mono at 8000 Hz is 8 * 20 * 1 *
    // 2 = 320 bytes.
    const size_t packet = static_cast<size_t>(wave.SampleRate / 1000 * ms) * static_cast<size_t>(wave.Channels) * 2;
    input_ = compat::WaveInput::Open(wave.SampleRate, wave.Channels, packet,
                                     [this](const uint8_t* pcm, size_t bytes) { RaiseData(pcm, bytes); });
    if (!input_) {
      compat::SetErrorText("TWaveIn.Start: no capture device takes the format");
      return E_FAIL;
    }
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

// With nothing open the moved pointer is null and the result is still S_OK, so repeated calls do
// no harm.
HRESULT TWaveInObject::Close() {
  std::unique_ptr<compat::WaveInput> input;
  {
    std::lock_guard<std::mutex> g(lock_);
    input = std::move(input_);
  }
  input.reset();  // outside the lock: it waits for the capture thread, which raises the event
  return S_OK;
}

void TWaveInObject::RaiseData(const uint8_t* Pcm, size_t Bytes) {
  const uint8_t* data = Pcm;
  size_t size = Bytes;
  std::vector<uint8_t> coded;
  if (a_law_) {
    // Two PCM bytes become one A-law byte: a 320-byte packet is sent as 160.
    coded.resize(Bytes / 2);
    g711::EncodeBlock(true, Pcm, static_cast<int>(Bytes / 2), coded.data());
    data = coded.data();
    size = coded.size();
  }
  VARIANT array;
  VariantInit(&array);
  if (!COMObjectSetData(data, static_cast<int32_t>(size), &array)) {
    VariantClear(&array);
    return;
  }
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_DISPATCH;
  // Borrowed without AddRef, so self must not be cleared; VariantClear would drop a reference that
  // was never taken.
  self.punkVal = static_cast<IDispatch*>(static_cast<IWaveIn*>(this));
  // One array serves each sink in turn, so it is cleared only after the loop.
  for (const auto& sink : events_->Sinks()) {
    compat::GuardBoundary("IWave: an OnWaveData sink", [&] {
      compat::InvokeMethod(sink.get(), DISPID_OnWaveData, {self, array, compat::VariantI4(static_cast<LONG>(size))});
    });
  }
  VariantClear(&array);
}

// ---- TWaveOutObject

TWaveOutObject::TWaveOutObject() {
  ++g_iwave_objects;
}

TWaveOutObject::~TWaveOutObject() {
  Close();
  --g_iwave_objects;
}

HRESULT TWaveOutObject::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWaveOut) {
    *object = static_cast<IWaveOut*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TWaveOutObject::AddRef() {
  return refs_.Add();
}

ULONG TWaveOutObject::Release() {
  const ULONG left = refs_.Drop();
  if (left == 0) delete this;
  return left;
}

HRESULT TWaveOutObject::Open(VARIANT Channels, VARIANT Format, VARIANT RateIndex, VARIANT BufferBytes,
                             VARIANT BufferCount) {
  try {
    LONGLONG channels = 0, format = 0, rate = 0, bytes = 0, count = 0;
    TWaveFormat wave;
    if (!IntegerOf(Channels, &channels) || !IntegerOf(Format, &format) || !IntegerOf(RateIndex, &rate) ||
        !IntegerOf(BufferBytes, &bytes) || !IntegerOf(BufferCount, &count) || bytes < 1 || bytes > 65535 || count < 1 ||
        count > 255 || !WaveFormatOf(channels, rate, format, &wave)) {
      compat::SetErrorText("TWaveOut.Open: values outside the tables");
      return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> g(lock_);
    // The old device is let go before the new one is opened, so a failure below leaves the output
    // closed.
    output_.reset();
    output_ = compat::WaveOutput::Open(wave.SampleRate, wave.Channels);
    if (!output_) {
      compat::SetErrorText("TWaveOut.Open: no output device takes the format");
      return E_FAIL;
    }
    a_law_ = wave.ALaw;
    // The queue is counted in PCM bytes while the caller counts in its own format, so A-law
    // doubles the limit: 10 buffers of 160 bytes allow 3200.
    max_queued_ = static_cast<size_t>(bytes) * static_cast<size_t>(count) * (wave.ALaw ? 2 : 1);
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TWaveOutObject::get_IsOpen(VARIANT_BOOL* Value) {
  if (Value == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  *Value = output_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT TWaveOutObject::Play(VARIANT Data, LONG Size) {
  try {
    if (Size <= 0) return E_INVALIDARG;
    // The caller's data is copied before the lock is taken, so the lock covers only the decoding
    // and queueing.
    std::vector<uint8_t> bytes(static_cast<size_t>(Size));
    if (!COMObjectGetData(bytes.data(), Size, &Data)) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(lock_);
    if (!output_) return E_FAIL;
    if (a_law_) {
      std::vector<uint8_t> pcm(bytes.size() * 2);
      g711::DecodeBlock(true, bytes.data(), static_cast<int>(bytes.size()), pcm.data());
      bytes.swap(pcm);
    }
    const size_t frame = 2;  // whole samples only
    // Drops an odd last byte: 321 bytes become 320.
    bytes.resize(bytes.size() / frame * frame);
    // A queue already holding its buffers' worth drops the block rather than fall behind.
    if (output_->QueuedBytes() + bytes.size() > max_queued_) return S_FALSE;
    return output_->Write(bytes.data(), bytes.size()) ? S_OK : E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

// Under the lock, a Play on another thread either finishes its write first or finds no output and
// fails. Unlike the capture side, the device can be destroyed here, as it was opened without a
// callback into this object.
HRESULT TWaveOutObject::Close() {
  std::lock_guard<std::mutex> g(lock_);
  output_.reset();
  return S_OK;
}
