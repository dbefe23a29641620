#pragma once
// Cairnel: a fixed-block memory pool. One allocation made at creation is cut into equal blocks
// kept on a last-in first-out free list, so that a caller which takes and returns buffers of one
// size all the time does not go to the heap for each. Requests that do not fit, or that find the
// pool empty, are served from the heap; both kinds go back through MemoryFree.
//
// Handles name slots of the library's pool table, never addresses: a handle that was destroyed,
// or never created, is refused without touching memory. Every export may be called from any
// thread, and one pool may be shared by several threads at once, except that MemoryDestroy must
// not run beside another call on the same pool.
//
// Each block keeps its 8-byte link header and lies at i * (block size + 8) in the area. Each
// thread keeps a few free blocks of each pool it uses (about a sixteenth of the pool, 1 to 32)
// in front of the pool's shared free list, so that taking and returning a block takes no lock;
// the thread trades blocks with the shared list in batches and hands back what it keeps when it
// ends. For one thread the whole is one last-in first-out stack: the block returned last is the
// next one handed out. A thread may therefore find the shared list empty while another thread
// keeps free blocks; it is then served from the heap, as for an exhausted pool.

#include <cstdint>

#include "compat/types.h"

extern "C" {

// A new pool of Count blocks of BlockSize payload bytes each. Returns its handle, or 0 when the
// pool itself cannot be made. A pool whose block area cannot be allocated (negative or zero Count,
// negative BlockSize, an area over 4 GiB, or the heap refused it) is still returned and serves
// every request from the heap.
COMPAT_EXPORT intptr_t COMPAT_STDCALL MemoryCreate(int32_t Count, int32_t BlockSize);

// Both arguments are ignored: MemoryCreate(10, 5120).
COMPAT_EXPORT intptr_t COMPAT_STDCALL MemoryCreateEx(int32_t A, int32_t B);

// Frees the pool and its block area; 0 or an unknown handle does nothing. Pool blocks still lent
// out become invalid; heap blocks handed out stay valid until returned with MemoryFree.
COMPAT_EXPORT void COMPAT_STDCALL MemoryDestroy(intptr_t Pool);

// A payload pointer: a pool block when Size (compared unsigned) is at most the block size, the
// pool has a block area and a block is free; otherwise Size bytes from the heap. Null when the
// heap refuses, or when Pool is not a live handle.
COMPAT_EXPORT void* COMPAT_STDCALL MemoryAlloc(intptr_t Pool, int32_t Size);

// Returns Pointer: a payload of the pool's block area goes back to the pool; any other non-null
// pointer is freed on the heap (also when Pool is no longer a live handle, so that heap blocks
// outlive their pool as stated above). A pointer into the area that is not a lent payload (a
// second return of one block, the area's own start, an address inside a block) is ignored with
// a trace.
// Reserved is ignored. Returns 1. MemoryFreeEx is the same function.
COMPAT_EXPORT int32_t COMPAT_STDCALL MemoryFree(intptr_t Pool, void* Pointer, int32_t Reserved);
COMPAT_EXPORT int32_t COMPAT_STDCALL MemoryFreeEx(intptr_t Pool, void* Pointer, int32_t Reserved);

// No effect; return 1. One function under three names.
COMPAT_EXPORT int32_t COMPAT_STDCALL MemoryGetSize(intptr_t A, intptr_t B);
COMPAT_EXPORT int32_t COMPAT_STDCALL MemoryInsert(intptr_t A, intptr_t B);
COMPAT_EXPORT int32_t COMPAT_STDCALL MemoryIsGood(intptr_t A, intptr_t B);

}  // extern "C"
