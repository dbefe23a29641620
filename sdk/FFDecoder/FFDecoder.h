#pragma once
// FFDecoder.dll stand-in (libFFDecoder.so): the video and audio decoder the player library Vireo
// calls, over libavcodec and libswscale. C calling convention; every function answers 0 on
// success and a nonzero value otherwise, and none throws.
//
// Codec ids and output codes are the old FFmpeg numbers the callers were built with, mapped here
// (never passed on to today's libavcodec): video codec 28 is H.264; audio 65542 G.711 µ-law, 65543
// G.711 A-law, 86018 AAC (ADTS). Output codes and the packed, top-down picture each gives for w × h:
//   0  planar 4:2:0 as YV12 (Y, then V, then U), 1.5 × w × h bytes (w and h even)
//   1  packed Y0 U Y1 V, 2 × w × h (w even)      17 packed U Y0 V Y1, 2 × w × h (w even)
//   3  B, G, R, 3 × w × h                        30 B, G, R, A, 4 × w × h
//   44 RGB 5-6-5 little-endian, 2 × w × h        46 RGB 5-5-5 little-endian, 2 × w × h
//
// Handles are ids from a table (1 and up). One handle is used by one thread at a time; calls on
// different handles run in parallel.

#include <cstdint>

#include "compat/types.h"

inline constexpr int kFfdCodecH264 = 28;
inline constexpr int kFfdCodecMulaw = 0x10006;
inline constexpr int kFfdCodecAlaw = 0x10007;
inline constexpr int kFfdCodecAac = 0x15002;
// The PCM buffer the callers pass to FFD_DecodeAudio holds this many bytes.
inline constexpr int kFfdPcmBufferBytes = 288000;

extern "C" {

// Sets *handle to a new decoder's id (above 0): 0; -1 for nil or a full table.
COMPAT_EXPORT int FFD_Init(int* handle);
// Makes the handle a video decoder of codec (28 only) giving pictures of width × height in the
// layout of outputCode: 0; -1 for an unknown handle, codec or code, or a size the code cannot
// hold. A handle set up before is set up anew.
COMPAT_EXPORT int FFD_SetVideoDecoderParam(int handle, int width, int height, int codec, int outputCode);
// Makes the handle an audio decoder (channels 1..8, sampleRate above 0, codec as above): 0; -1
// otherwise.
COMPAT_EXPORT int FFD_SetAudioDecoderParam(int handle, uint8_t channels, int sampleRate, int codec);
// Decodes one Annex B access unit (with its parameter sets in band). 0 when a picture was written
// into picture (width × height in the handle's layout, scaled when the stream's size differs;
// width × height may not exceed the size set); 1 when the unit gave no picture; -1 on an error
// (bad arguments, undecodable bytes). After an error the decoder takes the next unit as it comes:
// callers wait for a key frame.
COMPAT_EXPORT int FFD_DecodeVideo3(int handle, const uint8_t* data, int length, uint8_t* picture, int width,
                                   int height);
// Decodes a block of audio into interleaved 16-bit PCM in pcm (kFfdPcmBufferBytes bytes) and its
// byte count into *pcmBytes: 0 when any sound came out; 1 none yet; -1 on an error. Frames that
// would not fit in the buffer are dropped.
COMPAT_EXPORT int FFD_DecodeAudio(int handle, const uint8_t* data, int length, uint8_t* pcm, int* pcmBytes);
// Frees the decoder and zeroes *handle: 0; -1 for nil or an unknown handle.
COMPAT_EXPORT int FFD_Deinit(int* handle);

}  // extern "C"
