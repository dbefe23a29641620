#pragma once
// Mp4Writer: the writer of Vireo's local recordings. One ISO base media file (MP4) per recording,
// holding one H.264 video track, written through a C-style interface over a writer context:
// create, set the video parameters, open a file, add samples, close, free.
//
// Every file has exactly this layout (all integers big-endian): `ftyp` (20 bytes, "isom", 1,
// "isom"); `mdat`, whose samples start at offset 28 and lie back to back, each an H.264 access
// unit exactly as the source delivered it (Annex B with start codes, parameter sets in band before
// each IDR picture); then `moov`, written at close: `mvhd` (timescale 1000, duration
// trunc(samples / rate × 1000)), one `trak` with `tkhd`, `mdhd` (language "zho"), `hdlr` ("vide",
// "VideoHandler"), `vmhd`, `dinf` with a self-contained "url ", and `stbl` holding `stsd` (one
// `avc1` entry with an empty `avcC`: the decoders then take the parameter sets from the samples),
// `stts` (one entry, delta 1000 / rate, 1024 at rate 0), `stsc` (one entry per chunk), `stsz` and
// `stco`. The first chunk starts with the first sample; every later key frame ends its chunk.
//
// The file is written under a temporary name beside the path (path + ".part") and takes the
// path's name only when Mp4WriterClose has written it whole: a file at the path is always
// complete. A recording whose writes failed (a full disk) keeps what it holds: at close it is cut
// back to its last whole sample far enough for its index to fit in the room it already has, and
// closed playable; it is removed only when not even its first sample (a key frame) fits.
//
// A context is used by one thread at a time.

#include <cstdint>

namespace vireo {

struct TMp4Writer;

// Allocates a zeroed context into *context: 0; -1 for nil or no memory.
int Mp4WriterCreate(TMp4Writer** context);
// Stores the picture size and frame rate: 0; -1 for a nil context or a zero value.
int Mp4WriterSetVideo(TMp4Writer* context, uint16_t width, uint16_t height, uint32_t frameRate);
// Starts a file at path (UTF-8): 0; -1 nil context or path; -2 a file is open already; -3 the file
// cannot be created.
int Mp4WriterOpen(TMp4Writer* context, const char* path);
// Appends one access unit of size bytes to the video track (track 1); keyFrame nonzero marks a key
// frame; a nonzero frameRate becomes the track's frame rate. 0; -2 no file is open; -1 for another
// track, nil data or a size of 0, or when the file could not be written (the file is then failed:
// every later sample gives -1, and Mp4WriterClose keeps the samples before the failure that fit
// with the index); -4 the sample would carry the file
// past what its 32-bit offsets can address (nothing is written; the file can still be closed).
int Mp4WriterAddSample(TMp4Writer* context, int track, const uint8_t* data, uint32_t size, int keyFrame,
                       uint32_t frameRate);
// Writes the `moov` box, closes the file and gives it its name: the file's size in bytes; 0 with no
// open file (only the sample lists are reset); -1 when not one sample could be kept with its index
// (the file is removed). The context can open a new file afterwards.
int64_t Mp4WriterClose(TMp4Writer* context);
// Closes (as Mp4WriterClose), frees the context and sets *context to nil. Nothing for nil.
void Mp4WriterFree(TMp4Writer** context);

// Samples in the current file (0 without one); for the recording thread and tests.
uint32_t Mp4WriterSampleCount(const TMp4Writer* context);

}  // namespace vireo
