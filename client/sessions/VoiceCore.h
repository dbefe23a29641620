#pragma once
// TVoiceCore: converts talk audio between 16-bit PCM and a device's coding. The Hik kind uses
// the coders of HCNetSDK.dll (its wideband coder and G.711 mu-law / A-law); the plug-in kind
// (XM, ONVIF and DH sessions) uses G.711 A-law of encoder.dll. One object per session; the
// encoder and decoder states are separate, so sending and receiving may run on two threads.

#include <cstdint>
#include <functional>

class TVoiceCore {
 public:
  enum class TKind { Hik, Plugin };
  static constexpr int kG722PcmBytes = 1280;
  static constexpr int kG722CodedBytes = 80;
  static constexpr int kG711PcmBytes = 320;
  static constexpr int kG711CodedBytes = 160;
  // The plug-in sessions decode into a 1600-byte buffer: at most 800 coded bytes a call.
  static constexpr int kPluginDecodeBytes = 1600;

  explicit TVoiceCore(TKind kind);
  ~TVoiceCore();
  TVoiceCore(const TVoiceCore&) = delete;
  TVoiceCore& operator=(const TVoiceCore&) = delete;

  // Hik kind: one block each (1280 PCM bytes -> 80, 80 -> 1280, 320 -> 160, 160 -> 320); law 0
  // mu-law, 1 A-law. False when the SDK refuses.
  bool EncodeG722(const void* Pcm, void* Out, int& OutLength);
  bool DecodeG722(const void* Coded, void* Out, int& OutLength);
  bool EncodeG711(int Law, const void* Pcm, void* Out);
  bool DecodeG711(int Law, const void* Coded, void* Out);

  // Plug-in kind: encoder.dll's EncodeG711a / DecodeG711a with the four arguments in this
  // order; OutLength is the capacity on entry and the bytes written on return. The result is
  // the library's (bytes written, -1 on failure).
  int Encode(const void* Pcm, int PcmLength, void* Out, int& OutLength);
  int Decode(const void* Coded, int CodedLength, void* Out, int& OutLength);
  // Decodes a block of any size in pieces of at most 800 coded bytes (each filling at most the
  // 1600-byte buffer) and hands each piece's PCM to Deliver. Returns the pieces delivered.
  int DecodeInPieces(const void* Coded, int CodedLength, const std::function<void(const void*, int)>& Deliver);

  void* Encoder = nullptr;  // Hik kind: the SDK's wideband encoder state
  void* Decoder = nullptr;  // Hik kind: its decoder state

 private:
  TKind kind_;
};
