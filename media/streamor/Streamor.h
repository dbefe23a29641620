#pragma once
// Streamor: the RTSP source library. One session per RTSP URL delivers the camera's H.264
// video as whole Annex-B frames (each NAL unit behind 00 00 00 01, a key frame as
// [SPS PPS] IDR [SPS PPS]) from the first key frame on. The session connects, authenticates
// (Basic or Digest with the given user and password), keeps the server's session alive, and
// reopens by itself after 6000 ms without a frame; connection and authentication failures show only as the absence of
// frames.
//
// All exports are C functions, callable from any thread, and never throw (whatever fails inside
// one gives its failure result). A handle must not be
// used while another thread passes it to Smr_Deinit.

#include "compat/types.h"

COMPAT_PACK_BEGIN
// The record that goes with every frame (40 bytes, little-endian). Streamor fills only the
// frame kind, the data length and the timestamp; everything else is 0.
struct TFrameInfo {
  uint32_t codec;     // codec id (28 = H.264); in records of decoded pictures the pixel format
  uint8_t frameKind;  // 1 key frame, 2 other
  uint8_t frameRate;
  uint8_t eventCode;  // records of events
  uint8_t reserved0;
  uint16_t width;          // pixels
  uint16_t height;         // pixels
  uint32_t audioRate;      // sample-rate-like audio parameter
  uint32_t audioChannels;  // channel-like audio parameter
  uint32_t dataLength;     // bytes of the frame
  uint32_t timestamp;      // 90 kHz units, relative to the session's base
  uint32_t passThrough;
  float bitRate;  // bit-rate contribution of the frame
  uint8_t reserved1[4];
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(TFrameInfo, 40);
COMPAT_CHECK_OFFSET(TFrameInfo, codec, 0);
COMPAT_CHECK_OFFSET(TFrameInfo, frameKind, 4);
COMPAT_CHECK_OFFSET(TFrameInfo, frameRate, 5);
COMPAT_CHECK_OFFSET(TFrameInfo, eventCode, 6);
COMPAT_CHECK_OFFSET(TFrameInfo, reserved0, 7);
COMPAT_CHECK_OFFSET(TFrameInfo, width, 8);
COMPAT_CHECK_OFFSET(TFrameInfo, height, 10);
COMPAT_CHECK_OFFSET(TFrameInfo, audioRate, 12);
COMPAT_CHECK_OFFSET(TFrameInfo, audioChannels, 16);
COMPAT_CHECK_OFFSET(TFrameInfo, dataLength, 20);
COMPAT_CHECK_OFFSET(TFrameInfo, timestamp, 24);
COMPAT_CHECK_OFFSET(TFrameInfo, passThrough, 28);
COMPAT_CHECK_OFFSET(TFrameInfo, bitRate, 32);
COMPAT_CHECK_OFFSET(TFrameInfo, reserved1, 36);

// The frame callback. It runs on the session's parse thread, which also reads the socket (a slow
// callback delays the stream's next read): return fast, throw nothing, and do not call
// Smr_CloseStream or Smr_Deinit for the same handle from inside it. type is 1 (video);
// data holds info->dataLength bytes. data and info are valid only during the call. The result
// is ignored.
typedef int(COMPAT_STDCALL* TStreamCallback)(int value1, int value2, int type, const void* data, TFrameInfo* info);

extern "C" {

// Creates a session and writes its handle (a number above 0) to *handle: 0, or -1 when handle
// is null.
COMPAT_EXPORT int Smr_Init(int* handle);

// Closes and frees the session and sets *handle to 0: 0, or -1 for a handle that is not
// registered (0, an already freed one, any other number).
COMPAT_EXPORT int Smr_Deinit(int* handle);

// Starts the stream of url ("rtsp://[user:password@]host[:port]/path") and returns at once;
// the connection is made on the session's own thread. A non-empty user, with its password (which
// may be empty; null counts as empty), takes precedence over the URL's user information; those
// credentials are kept for later opens of the same host and port without credentials, and
// forgotten by an open of another. The two ints are ignored. A stream that is
// already open is closed first. Returns the handle, or -1 for a handle that is not registered.
COMPAT_EXPORT int Smr_OpenStream(int handle, const char* url, int transport, int reserved, const char* user,
                                 const char* password);

// Stops the stream (TEARDOWN, threads joined, disconnected); the handle stays valid and the
// stream can be opened again. 0, or -1 for a handle that is not registered.
COMPAT_EXPORT int Smr_CloseStream(int handle);

// Stores the callback and the two values passed back with every frame; frames are delivered
// only while a callback is stored (null removes it). Replacing or removing a callback returns
// only once no call of the old one is in flight, so the caller may free what its values name
// right after; called from inside the session's own callback it returns at once, and that call
// is still running. 0, or -1 for a handle that is not registered.
COMPAT_EXPORT int Smr_SetCallback(int handle, int value1, int value2, TStreamCallback callback);

// No effect; 0.
COMPAT_EXPORT int Smr_Release();
// Always 0.
COMPAT_EXPORT int Smr_GetErrCode();

}  // extern "C"
