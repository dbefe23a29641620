/*
 * Converts talk audio between PCM and coded form, through HCNetSDK's coders or encoder.dll's A-law
 * functions. The kind given to the constructor decides whether the wideband encoder and decoder
 * states are created; the destructor releases them by the same test, and without them EncodeG722
 * and DecodeG722 return false. The G.711 calls use no such state and do not look at the kind.
 */
#include "client/sessions/VoiceCore.h"

#include <algorithm>
#include <cstdint>

#include "sdk/HCNetSDK/HCNetSDK.h"
#include "sdk/encoder/encoder.h"

TVoiceCore::TVoiceCore(TKind kind) : kind_(kind) {
  if (kind_ == TKind::Hik) {
    Encoder = NET_DVR_InitG722Encoder();
    Decoder = NET_DVR_InitG722Decoder(16000);
  }
}

TVoiceCore::~TVoiceCore() {
  if (kind_ == TKind::Hik) {
    NET_DVR_ReleaseG722Decoder(Decoder);
    NET_DVR_ReleaseG722Encoder(Encoder);
  }
}

bool TVoiceCore::EncodeG722(const void* Pcm, void* Out, int& OutLength) {
  OutLength = 0;
  if (!Encoder || !NET_DVR_EncodeG722Frame(Encoder, static_cast<const BYTE*>(Pcm), static_cast<BYTE*>(Out)))
    return false;
  OutLength = kG722CodedBytes;
  return true;
}

bool TVoiceCore::DecodeG722(const void* Coded, void* Out, int& OutLength) {
  OutLength = 0;
  if (!Decoder || !NET_DVR_DecodeG722Frame(Decoder, static_cast<const BYTE*>(Coded), static_cast<BYTE*>(Out)))
    return false;
  OutLength = kG722PcmBytes;
  return true;
}

bool TVoiceCore::EncodeG711(int Law, const void* Pcm, void* Out) {
  return NET_DVR_EncodeG711Frame(static_cast<DWORD>(Law), static_cast<const BYTE*>(Pcm), static_cast<BYTE*>(Out));
}

bool TVoiceCore::DecodeG711(int Law, const void* Coded, void* Out) {
  return NET_DVR_DecodeG711Frame(static_cast<DWORD>(Law), static_cast<const BYTE*>(Coded), static_cast<BYTE*>(Out));
}

int TVoiceCore::Encode(const void* Pcm, int PcmLength, void* Out, int& OutLength) {
  return EncodeG711a(static_cast<const unsigned char*>(Pcm), PcmLength, static_cast<unsigned char*>(Out), &OutLength);
}

int TVoiceCore::Decode(const void* Coded, int CodedLength, void* Out, int& OutLength) {
  return DecodeG711a(static_cast<const unsigned char*>(Coded), CodedLength, static_cast<unsigned char*>(Out),
                     &OutLength);
}

// A 2000-byte block is decoded as 800, 800 and 400 bytes; each A-law byte becomes one 16-bit
// sample, so 800 of them fill the 1600-byte buffer exactly. A failed piece ends the loop, with the
// earlier ones already delivered and counted.
int TVoiceCore::DecodeInPieces(const void* Coded, int CodedLength,
                               const std::function<void(const void*, int)>& Deliver) {
  if (!Coded || CodedLength <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(Coded);
  uint8_t pcm[kPluginDecodeBytes];
  int pieces = 0;
  for (int offset = 0; offset < CodedLength; offset += kPluginDecodeBytes / 2) {
    const int n = std::min(kPluginDecodeBytes / 2, CodedLength - offset);
    // Set afresh for each piece, because Decode replaces the capacity with the bytes written.
    int out_length = kPluginDecodeBytes;
    if (Decode(in + offset, n, pcm, out_length) <= 0) break;
    // The next piece overwrites pcm, so Deliver must use or copy the bytes before it returns.
    Deliver(pcm, out_length);
    ++pieces;
  }
  return pieces;
}
