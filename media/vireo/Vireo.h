#pragma once
// Vireo: the stream player library of the ONVIF road. One process-wide player object holds 128
// player channels, 128 RTSP source slots (one Streamor session each) and 128 render records.
// Callers see the C exports below and integer channel handles: channel index + 1000, so 1000 to
// 1127; a closed channel's handle is handed out again by a later open. Negative results are
// errors; no export throws.
//
// Player_OpenStream shares one Streamor session among up to five channels of byte-for-byte equal
// URLs. Every frame of a source goes to the application callback once per channel of the source
// (with that channel's handle and user value), and, while the channel's recording is armed, from
// a key frame on into the channel's own queue, which its recording thread drains.
//
// Threads: the exports run on the caller's threads; Player_Init and Player_Shutdown must not
// run concurrently with any other export. The callback runs on the source's Streamor parse thread
// (one per distinct URL), never on the caller's: it must return fast, throw nothing and must not
// call Player_OpenStream or Player_CloseStream (Player_CloseStream waits for a dispatch to its
// channel that is in flight, so calling it from the callback deadlocks).
//
// Showing a channel (Player_PlayStream) binds it to a render record: a decode thread (FFDecoder)
// that calls the callback with each decoded picture and writes the snapshots, and a display
// thread that draws them into the window's video surface (compat/video_surface.h) through
// D3DRender, paced by the frame rate and the channel's play cache. Pictures of a window that is
// hidden, gone, without a surface, or shown with show 0 are dropped. The sound of one
// selected channel plays through SDL2's audio output; the master volume is the sound server's.

#include "compat/types.h"
#include "media/streamor/Streamor.h"

// The application callback (stdcall). kind 0 (live); handle the channel's; userValue the sixth
// argument of Player_OpenStream; type 1 video, 2 audio, 4 event; data the payload (nil for
// events), info its record. For a raw frame data and info are the source's own buffers, valid only
// during the call; info->codec is 28 (H.264) and width and height are those of the stream's
// sequence parameter set (0 until one has been seen). A decoded picture of a shown channel comes
// from its record's decode thread: type 1, data the picture in the render format's layout (see
// Player_Capture2Memory), info->codec the render format and info->dataLength the picture's bytes;
// a type 4 record with eventCode 1 follows when the channel's recording stopped full. A snapshot
// file that could not be written gives a type 4 record with eventCode 2: data the path asked for
// (dataLength its bytes), passThrough the error (0x80070006 the file, 0xFFFFFFFF the picture).
// The decode thread calls back without any lock of the library held: the callback may ask for
// snapshots of the channel (a memory snapshot asked for there copies the picture of the call).
inline constexpr uint8_t kEventRecordingFull = 1;
inline constexpr uint8_t kEventSnapshotFailed = 2;
typedef void(COMPAT_STDCALL* TPlayerFrameCallback)(int kind, int handle, int userValue, int type, const void* data,
                                                   TFrameInfo* info);

COMPAT_PACK_BEGIN
// 412 bytes the caller stores and reads back; the library reads only the 32-bit value at offset
// 404: the channel queue's size in megabytes (0 counts as 1).
struct TRecordingParams {
  uint8_t bytes[404];
  uint32_t queueMegabytes;
  uint8_t reserved[4];
};
COMPAT_PACK_END
COMPAT_CHECK_SIZE(TRecordingParams, 412);
COMPAT_CHECK_OFFSET(TRecordingParams, queueMegabytes, 404);

extern "C" {

// 0; -1 for a render format other than 21, 22, 23, 25, 26, "YV12", "YUY2", "UYVY". A second call
// changes nothing and gives 0 (the first format stays).
COMPAT_EXPORT int Player_Init(int format);
// Closes every source and channel and destroys the player object; nothing when not initialised.
COMPAT_EXPORT void Player_Shutdown();
// Stores the callback (nil stops the callbacks): 0; -1 when not initialised. Takes effect for the
// next frame of every source.
COMPAT_EXPORT int Player_SetCallback(TPlayerFrameCallback callback);
// Stores tip 1 or 2 (GB2312 text; the first 63 characters are kept): 0; -1 for another type, an
// empty text or a text of more than 260 characters. Drawn nowhere.
COMPAT_EXPORT int Player_SetTips(int type, const char* text);
// Opens a channel on the source of url, creating the source (a Streamor session) when no open
// source has that URL: the channel handle, or -1 (not initialised; url nil or empty; url of 128 or
// more characters, user of 36 or more, password of 40 or more; a sixth channel on one source; no
// free channel; no free source slot). user and password must not be nil (empty for none); the
// first open of a URL sets them, later opens' are not used. transport and reserved are passed to
// Streamor, which ignores them. Returns at once: the connection is made on the session's thread,
// and a camera that cannot be reached simply delivers nothing.
COMPAT_EXPORT int Player_OpenStream(const char* url, const char* user, const char* password, int transport,
                                    int reserved, int userValue);
// Closes the channel: 0 (also for a channel that is not open); -1 for a handle outside 1000..1127
// or when not initialised. Returns only when no dispatch to the channel is in flight, so once it
// returns the callback is never called with this channel again. The source's session closes with
// its last channel.
COMPAT_EXPORT int Player_CloseStream(int handle);
// Shows the channel in window (0: decoded without a window; show 0 decodes without drawing): the
// record already showing window (its channel is taken out) or the one showing this channel, else
// a free record, whose threads start. 0; -1 when not initialised, for a bad handle or when all
// 128 records are in use.
COMPAT_EXPORT int Player_PlayStream(int handle, HWND window, int show);
// Takes the channel out of its record (whose threads and window stay for a later
// Player_PlayStream) and zeroes its stream info and recording parameters: 0; -1 when not
// initialised or for a bad handle. The record is released when the channel closes.
COMPAT_EXPORT int Player_StopPlay(int handle);
// Stores the channel's play cache (target number of queued frames): 0; -1 for a bad handle or
// frames < 0. With a target above 0 the display waits longer between pictures while fewer wait
// than the target, and shorter while more do; with 0 pictures are shown as they are decoded.
COMPAT_EXPORT int Player_SetPlayCache(int handle, int frames);
// Stores the channel's OSD flag: 0; -1 for a bad handle. With 1 the shown pictures carry the line
// "H264[w x h]  FPS: f[I or P]    Bitrate: b.bbMbps   Cache: fill / target" in their top band.
COMPAT_EXPORT int Player_ShowOSD(int handle, int on);
// Lays a grid of rows × cols cells over the channel's pictures (cells: rows × cols bytes, row
// after row, 1 = marked): marked cells get a red outline and, with fill 1, a yellow tint. It is
// drawn only for format 26 while enable is not 0, in place of the picture's plain drawing (and its
// OSD line), on the picture stretched to the window's client size; cells are client size / cols
// by client size / rows (pixels beyond the last whole cell belong to none). Enabling with 1 makes
// the drawing state; an enable other than 0 without one draws nothing. 0; -1 when not
// initialised, the channel is not shown, rows or cols is 0, cells is nil, or no memory.
COMPAT_EXPORT int Player_EnableMotionGraph(int handle, uint8_t rows, uint8_t cols, const uint8_t* cells, uint8_t fill,
                                           uint8_t enable);
// Writes the channel's codec id, width and height (zero until a video frame reached a shown
// channel) to the outputs that are not nil: 0; -1 for a bad handle.
COMPAT_EXPORT int Player_GetVideoInfo(int handle, int* codec, int* width, int* height);
// Queues a BMP snapshot of the channel's next decoded picture: 0 queued; -1 when the channel is
// not shown or three requests wait. The file is path with ".bmp" appended unless it ends in "bmp",
// "BMP" or "Bmp" (a three-letter extension is replaced: a.jpg gives a.bmp, a.jpeg a.jpeg.bmp); the
// first 259 bytes of path are kept. Top-down rows of 32 bits (formats 21, 22), 16 (23 as 5-6-5, 25
// as 5-5-5, with their masks) or 24 (26, and the YUV formats converted); the file appears only
// once complete, and a failure is told to the callback (a type 4 record with eventCode 2).
COMPAT_EXPORT int Player_Capture2File(int handle, const char* path);
// Copies the channel's next decoded picture into buffer: 0 when it came within 2 s; -1 when the
// channel is not shown, another request waits, no picture came, or for format "YV12". buffer must
// hold rowBytes × height bytes, rowBytes = ((width × bits + 31) / 32) × 4 with bits 32 for formats
// 21 and 22, 16 for 23, 25, "YUY2" and "UYVY", 24 for 26: rows of the picture's layout, each padded
// with zeros to rowBytes. Nothing writes into buffer once the call has returned.
COMPAT_EXPORT int Player_Capture2Memory(int handle, void* buffer);
// Writes the display-adapter flag (compat/display_adapter.h) to adapterFlag when it is not nil;
// -1 when formats is nil. Else the renderer's list of formats (formats[0] their count, then the
// codes; formats holds at least 9 ints): 0; when the renderer lists none, the GDI fallback
// (formats[0] = 1, formats[1] = 26) and -1. Works without Player_Init.
COMPAT_EXPORT int Player_GetD3dFormat(int* formats, int* adapterFlag);
// Subtracts 1000 from the first count handles when initialised and count > 0; always -1.
COMPAT_EXPORT int Player_SyncPlayback(int count, int* handles);
COMPAT_EXPORT int Player_ExportToFile(int, int, int, const char* path);
// -1 when not initialised or for speeds 0 to 7; 8 otherwise.
COMPAT_EXPORT int Player_SetPlaySpeed(int handle, int speed);
COMPAT_EXPORT int Player_GetPlaySpeed();
// -1 when initialised, 8 when not.
COMPAT_EXPORT int Player_NextFrame();
// Selects the channel whose audio plays on the default output: 0; -1 when not initialised, for a
// bad handle, or when it is the selected channel already (before any selection channel 0 counts
// as selected, so a first call for 1000 gives -1 and selects it). Audio plays only while the
// channel is shown (its record's decode thread decodes it: G.711 A-law and µ-law, AAC); the output
// opens at its first decoded block, with that block's format, and stops when another channel is
// selected, at Player_StopSound, or when the showing record ends. A missing output is silence.
COMPAT_EXPORT int Player_PlaySound(int handle);
// Stops the sound and deselects: 0; -1 when not initialised.
COMPAT_EXPORT int Player_StopSound();
// Sets the master volume of the default output (PulseAudio or PipeWire) to volume 0..100 (clamped)
// on the mixer's scale (100 is 65,024 of 65,536): 0; -1 when not initialised or without a sound
// server. Waits at most 2 s for the server.
COMPAT_EXPORT int Player_SetVolume(int ignored, int volume);
// The master volume 0..100 (a volume set to 100 reads 99, 50 reads 49); -1 when not initialised or
// without a sound server.
COMPAT_EXPORT int Player_GetVolume();
// Copies the 412 bytes into the channel: 0; -1 for a bad handle or nil params.
COMPAT_EXPORT int Player_SetRecordingParams(int handle, const TRecordingParams* params);
// The channel's block, read and written in place; nil when not initialised or for a bad handle.
// It lives until Player_Shutdown and is zeroed when the channel closes.
COMPAT_EXPORT TRecordingParams* Player_GetRecordingParams(int handle);
// Arms recording of the channel into the MP4 file path (GB2312 text of at most 259 characters;
// an existing file there is replaced): 0; -1 not initialised, bad handle, empty or too long path;
// -2 the channel records already; -3 the previous recording's file could not be closed. The file
// starts at the channel's next key frame once its frame rate is known from two timestamps (the
// stream's frames from the first key frame on, samples exactly as received), and ends when
// Player_StopRecordingToLocalFile is called, when the channel closes, or after 54,001 frames
// (then recording is disarmed and a shown channel's callback gets a type 4 record with eventCode
// 1). It is written as path + ".part" and renamed to path once complete; a folder where it cannot
// be created gives no error here (nothing is recorded until the recording is stopped), and a
// write that fails (a full disk) stops the recording: the file keeps the frames it holds, cut back
// to make room for its index, and plays (it is removed only when not one key frame fits).
COMPAT_EXPORT int Player_RecordingToLocalFile(int handle, const char* path);
// Disarms recording: the file is completed at once. 0; -1 not initialised or bad handle.
COMPAT_EXPORT int Player_StopRecordingToLocalFile(int handle);
// Always 0.
COMPAT_EXPORT int Player_GetRecordingStatus();
COMPAT_EXPORT int Player_GetLastError();
// Always -1: the seventeen file, disk and playback entries of the original's other players.
COMPAT_EXPORT int Player_AddDisk();
COMPAT_EXPORT int Player_ChangePlayTime();
COMPAT_EXPORT int Player_DelDisk();
COMPAT_EXPORT int Player_FileSeek();
COMPAT_EXPORT int Player_GetDeviceListByDate();
COMPAT_EXPORT int Player_GetDiskList();
COMPAT_EXPORT int Player_GetDiskStatus();
COMPAT_EXPORT int Player_GetRecDate();
COMPAT_EXPORT int Player_GetRecTimeByUSN();
COMPAT_EXPORT int Player_InitialDisk();
COMPAT_EXPORT int Player_IsSoundPlaying();
COMPAT_EXPORT int Player_SetRecordingStrategy();
COMPAT_EXPORT int Player_SetStorageStrategy();
COMPAT_EXPORT int Player_StartPlayFile();
COMPAT_EXPORT int Player_StartPlayback();
COMPAT_EXPORT int Player_StopPlayFile();
COMPAT_EXPORT int Player_StopPlayback();

}  // extern "C"

// Exported only under its C++ (argument-encoding) name, as the original's; always 0.
COMPAT_EXPORT int Player_PlayFile(const char* path, HWND window);
