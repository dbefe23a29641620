#pragma once
// The audio component's COM identities and interfaces: type library "IWave" 1.0 with two classes,
// TWaveIn (capture, default interface IWaveIn, events IWaveInEvents) and TWaveOut (playback,
// default interface IWaveOut). The interfaces are dual: their members follow the seven of
// IDispatch in this order; the talk of the main window calls them through the vtable.
//
// The values each call takes are OLE variants of integers, kept in the order the callers pass
// them:
// - IWaveOut::Open(channels, sample format, rate index, buffer bytes, buffer count)
// - IWaveIn::Start(packet length in ms, channels, rate index, sample format)
// Rate index 1 is 8000 Hz and 0 is 16000 Hz; sample format 0 is 16-bit linear PCM (little
// endian) and 2 is G.711 A-law, one byte a sample. Buffer bytes and count size the output's queue
// (at most count x bytes wait to be played; more is dropped). Any other value is refused with
// E_INVALIDARG.
//
// Threads: an object is used from one client thread at a time; Play may come from any thread.
// OnWaveData is raised on the capture thread with a byte array (VT_ARRAY | VT_UI1) that lives
// until the sink returns, and its size; the sink returns quickly. After Close has returned no
// further OnWaveData is raised.

#include "compat/com.h"
#include "compat/types.h"
#include "compat/variant.h"

// {168542DD-D659-48AE-8A72-328507D6928B}
inline constexpr GUID LIBID_IWave = {0x168542DD, 0xD659, 0x48AE, {0x8A, 0x72, 0x32, 0x85, 0x07, 0xD6, 0x92, 0x8B}};
// {4A1FE2E1-87A0-4735-84BF-4558F2FB3AA3}
inline constexpr CLSID CLASS_TWaveIn = {0x4A1FE2E1, 0x87A0, 0x4735, {0x84, 0xBF, 0x45, 0x58, 0xF2, 0xFB, 0x3A, 0xA3}};
// {B1A3B48F-C0BA-4BEF-A873-08AFEC3ED506}
inline constexpr CLSID CLASS_TWaveOut = {0xB1A3B48F, 0xC0BA, 0x4BEF, {0xA8, 0x73, 0x08, 0xAF, 0xEC, 0x3E, 0xD5, 0x06}};
// {A5A8E1DE-DEC8-4EFE-9AA0-9BBE18F91723}
inline constexpr IID IID_IWaveIn = {0xA5A8E1DE, 0xDEC8, 0x4EFE, {0x9A, 0xA0, 0x9B, 0xBE, 0x18, 0xF9, 0x17, 0x23}};
// {9B44052B-5112-4647-A988-249A7CA03F0C}
inline constexpr IID IID_IWaveOut = {0x9B44052B, 0x5112, 0x4647, {0xA9, 0x88, 0x24, 0x9A, 0x7C, 0xA0, 0x3F, 0x0C}};
// {7333DE37-7423-4583-860B-34A55684F47B}
inline constexpr IID DIID_IWaveInEvents = {
    0x7333DE37, 0x7423, 0x4583, {0x86, 0x0B, 0x34, 0xA5, 0x56, 0x84, 0xF4, 0x7B}};

// Dispid of IWaveInEvents::OnWaveData(pWaveIn, pData, nSize): the wave input (IDispatch), the
// byte array, the size in bytes (VT_I4).
inline constexpr DISPID DISPID_OnWaveData = 201;

struct IWaveIn : IDispatch {
  virtual HRESULT Open() = 0;
  virtual HRESULT Start(VARIANT PacketMs, VARIANT Channels, VARIANT RateIndex, VARIANT Format) = 0;
  virtual HRESULT Close() = 0;

 protected:
  ~IWaveIn() = default;
};

struct IWaveOut : IDispatch {
  virtual HRESULT Open(VARIANT Channels, VARIANT Format, VARIANT RateIndex, VARIANT BufferBytes,
                       VARIANT BufferCount) = 0;
  virtual HRESULT get_IsOpen(VARIANT_BOOL* Value) = 0;
  virtual HRESULT Play(VARIANT Data, LONG Size) = 0;
  virtual HRESULT Close() = 0;

 protected:
  ~IWaveOut() = default;
};
