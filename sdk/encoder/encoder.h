#pragma once
// encoder.dll stand-in: G.711 A-law coding of talk audio and the MD5 of a file.
//
// Contracts (all entries are thread-safe, keep no state and never throw):
// - EncodeG711a(in, inLength, out, outLength): `in` holds inLength bytes of 16-bit little-endian
//   PCM (a trailing odd byte is ignored); *outLength is the capacity of `out` on entry. Writes one
//   code per sample. Returns the number of bytes written (also stored in *outLength), or -1 and
//   writes nothing when an argument is null or negative or `out` is too small.
// - DecodeG711a(in, inLength, out, outLength): inLength A-law codes to 2 * inLength bytes of PCM
//   in `out`, same rules for the capacity and the result.
// - EncodeFileMD5(path, buffer, length): the MD5 of the file's bytes as 32 lower-case hexadecimal
//   digits and a terminating zero in `buffer` (length must be at least 33). Non-zero on success;
//   0 when the file cannot be read or the buffer is too small (the buffer is then left as it was).

#include "compat/types.h"

COMPAT_EXTERN_C_EXPORT int COMPAT_STDCALL EncodeG711a(const unsigned char* in, int inLength, unsigned char* out,
                                                      int* outLength);
COMPAT_EXTERN_C_EXPORT int COMPAT_STDCALL DecodeG711a(const unsigned char* in, int inLength, unsigned char* out,
                                                      int* outLength);
COMPAT_EXTERN_C_EXPORT int COMPAT_STDCALL EncodeFileMD5(const char* path, char* buffer, int length);
