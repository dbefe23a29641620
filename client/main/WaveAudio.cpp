/*
 * Captures and plays talk sound through a pair of COM objects, with settings chosen by session
 * audio kind. Create makes both objects and hangs a sink on the input; from then on the component
 * calls TSink::Invoke, which copies the bytes out of the VARIANT and passes them to the caller's
 * function. In the other direction Play wraps raw bytes in a VARIANT for the output object.
 * TalkValuesOf supplies the numbers that OpenOutput and StartInput pack into VARIANT arguments.
 */
#include "client/main/WaveAudio.h"

#include <mutex>
#include <vector>

#include "client/core/ComServer.h"
#include "compat/debug.h"
#include "plugins/common/MakeCode.h"
#include "sdk/IWave/IWave_TLB.h"
#include "support/common/ComObjectAPI.h"

namespace corvel::mainwnd {

namespace {

VARIANT Byte(uint8_t Value) {
  return compat::VariantUI1(Value);
}

// The output's buffer size travels as a 16-bit integer.
VARIANT Short(uint16_t Value) {
  // VT_I2 is signed: 4096 passes unchanged, but a size above 32767 would arrive negative.
  return compat::VariantI2(static_cast<SHORT>(Value));
}

}  // namespace

// Starts from the defaults of TTalkValues and changes just what differs, so kHik returns them
// untouched. For kIpnc the input packet time drops from 25 to 8 and both rates become 0; a kind
// not listed gets format 2 in both directions.
TTalkValues TalkValuesOf(int AudioKind) {
  TTalkValues v;
  switch (AudioKind) {
    case makecode::kHik:
      break;  // out 1, 0, 1, 4096, 10; in 25, 1, 1, 0
    case makecode::kHxv:
    case makecode::kSev:
    case makecode::kTutk:
      v.InPacketMs = 50;
      break;
    case makecode::kIpnc:
      v.OutRate = 0;
      v.InPacketMs = 8;
      v.InRate = 0;
      break;
    case makecode::kTps:
      v.PlayerSound = true;
      break;
    default:
      v.OutFormat = 2;
      v.InFormat = 2;
      break;
  }
  return v;
}

// The wave input's event sink: OnWaveData(wave input, bytes, size) copied out and handed on.
class TWaveAudio::TSink final : public IDispatch {
 public:
  explicit TSink(TDataFn OnData) : on_data_(std::move(OnData)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // DIID_IWaveInEvents is a dispatch interface whose events come in through Invoke, so one
    // IDispatch pointer answers all three ids.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_IWaveInEvents) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override {
    // The count is copied to a local because refs_ is gone once delete has run.
    const ULONG left = refs_.Drop();
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return TYPE_E_ELEMENTNOTFOUND; }
  HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (member != DISPID_OnWaveData) return DISP_E_MEMBERNOTFOUND;
    LONGLONG size = 0;
    // Argument 0, the wave input, goes unused. A size of 0 or less, or above 1048576 (1 << 20), is
    // refused before the buffer is allocated.
    const VARIANT* data = compat::DispArg(params, 1);
    if (data == nullptr || !compat::DispArgInteger(params, 2, &size) || size <= 0 || size > (1 << 20))
      return DISP_E_BADPARAMCOUNT;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!COMObjectGetData(bytes.data(), static_cast<int32_t>(size), data)) return DISP_E_TYPEMISMATCH;
    // The buffer dies when Invoke returns, so the receiver has to copy what it wants to keep.
    if (on_data_) on_data_(bytes.data(), static_cast<int>(size));
    return S_OK;
  }

 private:
  ~TSink() = default;
  compat::RefCount refs_;
  TDataFn on_data_;
};

std::shared_ptr<TWaveAudio> TWaveAudio::Create(const std::filesystem::path& Folder, TDataFn OnData) {
  std::shared_ptr<TWaveAudio> audio(new TWaveAudio());
  // The chain stops at its first failure, so in_ may be set while out_ is still null.
  auto make = [&]() -> bool {
    return CoCreateInstance(CLASS_TWaveIn, nullptr, CLSCTX_INPROC_SERVER, IID_IWaveIn,
                            reinterpret_cast<void**>(&audio->in_)) == S_OK &&
           audio->in_->Open() == S_OK &&
           CoCreateInstance(CLASS_TWaveOut, nullptr, CLSCTX_INPROC_SERVER, IID_IWaveOut,
                            reinterpret_cast<void**>(&audio->out_)) == S_OK;
  };
  // Handles a half-made pair. The pointers are nulled because a second make() overwrites them and
  // the destructor would otherwise release them again.
  auto free_both = [&] {
    if (audio->in_ != nullptr) audio->in_->Release();
    if (audio->out_ != nullptr) audio->out_->Release();
    audio->in_ = nullptr;
    audio->out_ = nullptr;
  };
  if (!make()) {
    free_both();
    if (!RegisterComServer((Folder / "libIWave.so").string()) || !make()) {
      free_both();
      compat::OutputDebugString("[QVT] no audio component: talk runs without audio");
      return nullptr;
    }
  }
  compat::ComPtr<IConnectionPointContainer> container;
  compat::ComPtr<IConnectionPoint> point;
  audio->sink_ = new TSink(std::move(OnData));
  DWORD cookie = 0;
  // A failure here does not fail Create: cookie_ stays 0 and the object is still returned, but
  // without the event binding OnData gets no captured sound.
  if (audio->in_->QueryInterface(IID_IConnectionPointContainer, container.put_void()) == S_OK &&
      container->FindConnectionPoint(DIID_IWaveInEvents, point.put()) == S_OK &&
      point->Advise(audio->sink_, &cookie) == S_OK) {
    audio->cookie_ = cookie;
  }
  return audio;
}

TWaveAudio::~TWaveAudio() {
  if (in_ != nullptr) {
    // The input is closed before its sink is unbound and released, so capture ends while the sink
    // still exists.
    in_->Close();
    compat::ComPtr<IConnectionPointContainer> container;
    compat::ComPtr<IConnectionPoint> point;
    // The connection point is looked up again because Create kept just the cookie; 0 means there
    // is no binding to undo.
    if (cookie_ != 0 && in_->QueryInterface(IID_IConnectionPointContainer, container.put_void()) == S_OK &&
        container->FindConnectionPoint(DIID_IWaveInEvents, point.put()) == S_OK) {
      point->Unadvise(cookie_);
    }
    in_->Release();
  }
  if (out_ != nullptr) {
    out_->Close();
    out_->Release();
  }
  if (sink_ != nullptr) sink_->Release();
}

bool TWaveAudio::OpenOutput(const TTalkValues& v) {
  // With PlayerSound the reader plays the sound itself, so false can also mean that no device was
  // wanted.
  if (out_ == nullptr || v.PlayerSound) return false;
  return out_->Open(Byte(v.OutChannels), Byte(v.OutFormat), Byte(v.OutRate), Short(v.OutBufferBytes),
                    Byte(v.OutBufferCount)) == S_OK;
}

bool TWaveAudio::OutputOpen() {
  VARIANT_BOOL open = VARIANT_FALSE;
  // A failed query counts as closed, the same as a missing output object.
  return out_ != nullptr && out_->get_IsOpen(&open) == S_OK && open != VARIANT_FALSE;
}

void TWaveAudio::CloseOutput() {
  if (out_ != nullptr) out_->Close();
}

bool TWaveAudio::StartInput(const TTalkValues& v) {
  if (in_ == nullptr || v.PlayerSound) return false;
  return in_->Start(Byte(v.InPacketMs), Byte(v.InChannels), Byte(v.InRate), Byte(v.InFormat)) == S_OK;
}

void TWaveAudio::CloseInput() {
  if (in_ != nullptr) in_->Close();
}

void TWaveAudio::Play(const void* Data, int Size) {
  if (out_ == nullptr || Data == nullptr || Size <= 0) return;
  VARIANT bytes;
  VariantInit(&bytes);
  // VariantClear runs even when the copy fails, which is valid because VariantInit left an empty
  // VARIANT.
  if (COMObjectSetData(Data, Size, &bytes)) out_->Play(bytes, Size);
  VariantClear(&bytes);
}

}  // namespace corvel::mainwnd
