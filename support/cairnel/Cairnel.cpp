#include "support/cairnel/Cairnel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "compat/debug.h"

namespace {

// Links are 32-bit offsets of block starts in the area, so that a block keeps its 8-byte header
// on a 64-bit build and blocks lie at i * (block size + 8), as on the wire of memory the pool was
// first made for.
constexpr uint32_t kNil = UINT32_MAX;
constexpr uint32_t kLent = UINT32_MAX - 1;  // the previous link of a block that is lent out
constexpr uint32_t kLinkSize = 8;

// A block's header. On a free list `next` links it on and `previous` is kNil; while the block is
// lent out the header holds kLent and the block's own offset, which is how a return tells a lent
// payload from a second return or an address inside a payload.
struct BlockLinks {
  uint32_t previous;
  uint32_t next;
};
static_assert(sizeof(BlockLinks) == kLinkSize);

// Most blocks a thread keeps for one pool in its own cache, in front of the pool's free list.
constexpr uint32_t kMaxCached = 32;
// Pools one thread keeps a cache for at once; a further pool takes the place of the oldest.
constexpr uint32_t kCachedPools = 8;

// A misuse the pool ignores, traced off the fast path.
[[gnu::noinline, gnu::cold]] void TraceIgnored(const char* what) {
  compat::OutputDebugString(std::string("[Cairnel] ") + what + " ignored");
}

// One thread's blocks of one pool: offsets, blocks[count - 1] handed out next. Only its thread
// touches it.
struct CacheEntry {
  uint32_t count = 0;
  uint32_t blocks[kMaxCached] = {};
};

// One pool. Pools live in slots of the pool table that are never freed, so a handle that is
// stale (its pool destroyed) still names valid memory: the slot's generation tells it apart.
//
// Taking and returning a block go first to the calling thread's cache (no lock, no atomic
// write); the cache trades blocks with the shared free list in batches under lock_. For one
// thread the two together are one last-in first-out stack: the cache holds its top, a batch spilt
// from the cache's bottom goes onto the shared list's front and a refill takes the front.
class alignas(64) Pool {
 public:
  // Makes the pool in this slot; the caller holds lock_ and publishes the generation after.
  void Create(int32_t count, int32_t block_size) {
    block_size_ = block_size < 0 ? 0 : static_cast<uint32_t>(block_size);
    free_.store(kNil, std::memory_order_relaxed);
    if (count <= 0 || block_size < 0) return;
    const uint64_t stride = static_cast<uint64_t>(block_size_) + kLinkSize;
    const uint64_t area_size = stride * static_cast<uint64_t>(count);
    if (area_size >= kNil) return;
    area_ = static_cast<uint8_t*>(std::malloc(area_size));
    if (area_ == nullptr) return;
    area_size_ = static_cast<uint32_t>(area_size);
    // The stride as an odd factor times a power of two, so that a return checks that it names a
    // block's payload with a multiplication instead of a division.
    stride_shift_ = static_cast<uint32_t>(__builtin_ctzll(stride));
    const auto odd = static_cast<uint32_t>(stride >> stride_shift_);
    uint32_t inverse = odd;  // Newton's iteration: each step doubles the correct low bits
    for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
    stride_inverse_ = inverse;
    stride_odd_limit_ = UINT32_MAX / odd;
    // A cache of about a sixteenth of the pool (1 to 32 blocks): a small pool shared by several
    // threads keeps most of its blocks where any thread can take them.
    cache_limit_ = static_cast<uint32_t>(count) / 16;
    if (cache_limit_ < 1) cache_limit_ = 1;
    if (cache_limit_ > kMaxCached) cache_limit_ = kMaxCached;
    // Block i goes onto the front, so the last block of the area is handed out first.
    for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
      const auto block = static_cast<uint32_t>(i * stride);
      Links(block) = {kNil, free_.load(std::memory_order_relaxed)};
      free_.store(block, std::memory_order_relaxed);
    }
  }

  // Frees the block area; the caller holds lock_ and moves the generation on after.
  void Release() {
    std::free(area_);
    area_ = nullptr;
    area_size_ = block_size_ = 0;
    free_.store(kNil, std::memory_order_relaxed);
  }

  bool Fits(int32_t size) const { return area_ != nullptr && static_cast<uint32_t>(size) <= block_size_; }

  // A pool block for a request that fits, or nullptr when every block is lent or cached by
  // other threads.
  void* Take(CacheEntry* entry, uint32_t generation) {
    if (entry == nullptr) return TakeShared(generation);
    if (entry->count == 0 && !Refill(*entry, generation)) return nullptr;
    return Lend(entry->blocks[--entry->count]);
  }

  // True when the pointer lies in the block area (and was dealt with here).
  bool Owns(const void* pointer) const {
    const auto p = reinterpret_cast<uintptr_t>(pointer);
    const auto start = reinterpret_cast<uintptr_t>(area_);
    return area_ != nullptr && p >= start && p - start < area_size_;
  }

  // Returns a pointer that Owns: a lent payload goes onto the thread's cache (or the shared
  // list); the area's start, an address inside a block or a block not lent are ignored.
  void Give(void* pointer, CacheEntry* entry, uint32_t generation) {
    const auto offset = static_cast<uint32_t>(static_cast<uint8_t*>(pointer) - area_);
    const uint32_t block = offset - kLinkSize;
    if (offset < kLinkSize || !IsBlockStart(block)) {
      TraceIgnored("free of an address that is no block's payload");
      return;
    }
    BlockLinks& links = Links(block);
    if (links.previous != kLent || links.next != block) {
      TraceIgnored("second free of a block");
      return;
    }
    links = {kNil, kNil};
    if (entry == nullptr) {
      std::lock_guard lock(lock_);
      if (generation_.load(std::memory_order_relaxed) != generation) return;
      Links(block).next = free_.load(std::memory_order_relaxed);
      free_.store(block, std::memory_order_relaxed);
      return;
    }
    if (entry->count == cache_limit_) Spill(*entry, (cache_limit_ + 1) / 2, generation);
    entry->blocks[entry->count++] = block;
  }

  // Returns a lent payload onto a cache that has room; false (nothing done) for anything else,
  // which Give then sorts out.
  bool GiveToCache(void* pointer, CacheEntry& entry) {
    const auto offset = static_cast<uint32_t>(static_cast<uint8_t*>(pointer) - area_);
    const uint32_t block = offset - kLinkSize;
    if (offset < kLinkSize || entry.count == cache_limit_ || !IsBlockStart(block)) return false;
    BlockLinks& links = Links(block);
    if (links.previous != kLent || links.next != block) return false;
    links = {kNil, kNil};
    entry.blocks[entry.count++] = block;
    return true;
  }

  // Marks a block lent and gives its payload.
  void* Lend(uint32_t block) {
    Links(block) = {kLent, block};
    return area_ + block + kLinkSize;
  }

  // Puts all of a thread's cached blocks back on the shared list (a thread that ends, or a
  // cache entry taken for another pool). Blocks of a pool destroyed meanwhile are dropped.
  void Flush(CacheEntry& entry, uint32_t generation) {
    if (entry.count > 0) Spill(entry, entry.count, generation);
  }

  // The generation of the pool in this slot: odd while the slot holds a live pool. Written under
  // lock_ (release), read by every call without it (acquire).
  std::atomic<uint32_t> generation_{0};

  // Guards the writes of free_ and the links of the blocks on the shared free list. Create and Release run
  // under it too.
  std::mutex lock_;

 private:
  BlockLinks& Links(uint32_t block) { return *reinterpret_cast<BlockLinks*>(area_ + block); }

  bool IsBlockStart(uint32_t block) const {
    if ((block & ((1u << stride_shift_) - 1u)) != 0) return false;
    return (block >> stride_shift_) * stride_inverse_ <= stride_odd_limit_;
  }

  [[gnu::noinline]] void* TakeShared(uint32_t generation) {
    std::lock_guard lock(lock_);
    const uint32_t block = free_.load(std::memory_order_relaxed);
    if (generation_.load(std::memory_order_relaxed) != generation || block == kNil) return nullptr;
    free_.store(Links(block).next, std::memory_order_relaxed);
    return Lend(block);
  }

  // Takes up to half the cache's limit from the shared list's front: the front block ends on
  // top of the cache. False when the shared list is empty.
  [[gnu::noinline]] bool Refill(CacheEntry& entry, uint32_t generation) {
    // An empty shared list needs no lock to tell: the request goes to the heap at once.
    if (free_.load(std::memory_order_relaxed) == kNil) return false;
    uint32_t taken[kMaxCached];
    uint32_t n = 0;
    {
      std::lock_guard lock(lock_);
      if (generation_.load(std::memory_order_relaxed) != generation) return false;
      const uint32_t batch = (cache_limit_ + 1) / 2;
      uint32_t front = free_.load(std::memory_order_relaxed);
      while (n < batch && front != kNil) {
        taken[n++] = front;
        front = Links(front).next;
      }
      free_.store(front, std::memory_order_relaxed);
    }
    for (uint32_t i = 0; i < n; ++i) entry.blocks[n - 1 - i] = taken[i];
    entry.count = n;
    return n > 0;
  }

  // Moves the cache's n bottom blocks onto the shared list's front, the upper of them in front.
  [[gnu::noinline]] void Spill(CacheEntry& entry, uint32_t n, uint32_t generation) {
    {
      std::lock_guard lock(lock_);
      if (generation_.load(std::memory_order_relaxed) == generation) {
        uint32_t front = free_.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < n; ++i) {
          Links(entry.blocks[i]).next = front;
          front = entry.blocks[i];
        }
        free_.store(front, std::memory_order_relaxed);
      }
    }
    entry.count -= n;
    std::memmove(entry.blocks, entry.blocks + n, entry.count * sizeof entry.blocks[0]);
  }

  // The pool's geometry: written by Create and Release, which callers never run beside a call
  // on the same pool, and published to other threads through generation_.
  uint8_t* area_ = nullptr;
  uint32_t area_size_ = 0;
  uint32_t block_size_ = 0;
  uint32_t stride_shift_ = 0;
  uint32_t stride_inverse_ = 0;
  uint32_t stride_odd_limit_ = 0;
  uint32_t cache_limit_ = 1;

  // Front of the shared free list: written under lock_; read without it only as a hint that the
  // list is empty (a refill that misses a block just returned goes to the heap, as when empty).
  alignas(64) std::atomic<uint32_t> free_{kNil};
};

// The calling thread's caches, one entry per pool it used lately. Made on a thread's first pool
// block and flushed back to the pools when the thread ends.
struct ThreadCache {
  // The handle used last, its pool and its entry, looked at first.
  intptr_t last_handle = 0;
  Pool* last_pool = nullptr;
  CacheEntry* last_entry = nullptr;

  Pool* pools[kCachedPools] = {};
  uint32_t generations[kCachedPools] = {};
  CacheEntry entries[kCachedPools];
  uint32_t next_victim = 0;

  ~ThreadCache() {
    for (uint32_t i = 0; i < kCachedPools; ++i)
      if (pools[i] != nullptr) pools[i]->Flush(entries[i], generations[i]);
  }
};

// The pointer is what the calling path reads; the owner below deletes the cache when the thread
// ends (its first touch registers that, off the fast path).
thread_local ThreadCache* t_cache __attribute__((tls_model("initial-exec"))) = nullptr;

struct ThreadCacheOwner {
  ~ThreadCacheOwner() {
    delete t_cache;
    t_cache = nullptr;
  }
};
thread_local ThreadCacheOwner t_cache_owner;

ThreadCache* MakeThreadCache() {
  try {
    static_cast<void>(&t_cache_owner);  // registers the owner's destructor for this thread
    t_cache = new ThreadCache;
  } catch (...) {
    t_cache = nullptr;
  }
  return t_cache;
}

// The calling thread's cache entry for the live pool of that generation (looked up or made),
// or nullptr when the thread has no cache (it could not be made): the caller then works on the
// shared list.
CacheEntry* CacheFor(intptr_t handle, Pool* pool, uint32_t generation) {
  ThreadCache* cache = t_cache;
  if (cache == nullptr && (cache = MakeThreadCache()) == nullptr) return nullptr;
  uint32_t i = 0;
  while (i < kCachedPools && cache->pools[i] != pool) ++i;
  if (i < kCachedPools) {
    if (cache->generations[i] != generation) {
      // Offsets of a pool destroyed since, which lived in this slot: they name nothing now.
      cache->generations[i] = generation;
      cache->entries[i].count = 0;
    }
  } else {
    i = 0;
    while (i < kCachedPools && cache->pools[i] != nullptr) ++i;
    if (i == kCachedPools) {
      i = cache->next_victim;
      cache->next_victim = (i + 1) % kCachedPools;
      cache->pools[i]->Flush(cache->entries[i], cache->generations[i]);
    }
    cache->pools[i] = pool;
    cache->generations[i] = generation;
    cache->entries[i].count = 0;
  }
  cache->last_handle = handle;
  cache->last_pool = pool;
  cache->last_entry = &cache->entries[i];
  return cache->last_entry;
}

// The pool table: chunks of slots that are made on demand and never freed. A handle holds the
// slot's index + 1 in its low 32 bits and the slot's generation in the high ones.
constexpr uint32_t kChunkSlots = 1024;
constexpr uint32_t kMaxChunks = 256;
std::atomic<Pool*> g_chunks[kMaxChunks];  // written under g_table_lock, read without it
std::mutex g_table_lock;
uint32_t g_slot_count = 0;           // guarded by g_table_lock
std::vector<uint32_t> g_free_slots;  // guarded by g_table_lock

// The live pool a handle names, or nullptr for 0, a handle never made or a pool destroyed.
inline Pool* LivePool(intptr_t handle, uint32_t* generation) {
  const auto bits = static_cast<uint64_t>(handle);
  const auto index = static_cast<uint32_t>(bits & 0xFFFFFFFFu);
  *generation = static_cast<uint32_t>(bits >> 32);
  if (index == 0 || (*generation & 1u) == 0) return nullptr;
  const uint32_t chunk = (index - 1) / kChunkSlots;
  if (chunk >= kMaxChunks) return nullptr;
  Pool* slots = g_chunks[chunk].load(std::memory_order_acquire);
  if (slots == nullptr) return nullptr;
  Pool* pool = &slots[(index - 1) % kChunkSlots];
  return pool->generation_.load(std::memory_order_acquire) == *generation ? pool : nullptr;
}

// The calling thread's cache of the pool that a handle names when that is the pool it used
// last and still lives; else nullptr.
inline ThreadCache* HotCache(intptr_t handle) {
  ThreadCache* cache = t_cache;
  if (cache == nullptr || cache->last_handle != handle) return nullptr;
  const auto generation = static_cast<uint32_t>(static_cast<uint64_t>(handle) >> 32);
  return cache->last_pool->generation_.load(std::memory_order_acquire) == generation ? cache : nullptr;
}

[[gnu::noinline]] void* AllocSlow(intptr_t handle, int32_t size) {
  uint32_t generation = 0;
  Pool* pool = LivePool(handle, &generation);
  if (pool == nullptr) return nullptr;
  if (pool->Fits(size)) {
    if (void* block = pool->Take(CacheFor(handle, pool, generation), generation)) return block;
  }
  return std::malloc(static_cast<uint32_t>(size));
}

[[gnu::noinline]] void FreeSlow(intptr_t handle, void* pointer) {
  uint32_t generation = 0;
  Pool* pool = LivePool(handle, &generation);
  if (pool != nullptr && pool->Owns(pointer))
    pool->Give(pointer, CacheFor(handle, pool, generation), generation);
  else
    std::free(pointer);
}

// A free slot's index, or UINT32_MAX when the table is full.
uint32_t AcquireSlot() {
  std::lock_guard lock(g_table_lock);
  if (!g_free_slots.empty()) {
    const uint32_t index = g_free_slots.back();
    g_free_slots.pop_back();
    return index;
  }
  if (g_slot_count == kChunkSlots * kMaxChunks) return UINT32_MAX;
  const uint32_t chunk = g_slot_count / kChunkSlots;
  if (g_chunks[chunk].load(std::memory_order_relaxed) == nullptr)
    g_chunks[chunk].store(new Pool[kChunkSlots], std::memory_order_release);
  return g_slot_count++;
}

void ReleaseSlot(uint32_t index) {
  std::lock_guard lock(g_table_lock);
  g_free_slots.push_back(index);
}

}  // namespace

extern "C" {

intptr_t MemoryCreate(int32_t Count, int32_t BlockSize) {
  try {
    const uint32_t index = AcquireSlot();
    if (index == UINT32_MAX) return 0;
    Pool& pool = g_chunks[index / kChunkSlots].load(std::memory_order_acquire)[index % kChunkSlots];
    std::lock_guard lock(pool.lock_);
    pool.Create(Count, BlockSize);
    const uint32_t generation = pool.generation_.load(std::memory_order_relaxed) + 1;
    pool.generation_.store(generation, std::memory_order_release);
    return static_cast<intptr_t>(static_cast<uint64_t>(generation) << 32 | (index + 1));
  } catch (...) {
    return 0;
  }
}

intptr_t MemoryCreateEx(int32_t, int32_t) {
  return MemoryCreate(10, 5120);
}

void MemoryDestroy(intptr_t Pool) {
  uint32_t generation = 0;
  ::Pool* pool = LivePool(Pool, &generation);
  if (pool == nullptr) return;
  {
    std::lock_guard lock(pool->lock_);
    if (pool->generation_.load(std::memory_order_relaxed) != generation) return;
    pool->Release();
    pool->generation_.store(generation + 1, std::memory_order_release);
  }
  ReleaseSlot(static_cast<uint32_t>(static_cast<uint64_t>(Pool) & 0xFFFFFFFFu) - 1);
}

// The fast paths below take and return a block in the calling thread's cache of the pool it used
// last, and call nothing; everything else goes through the slow paths.

void* MemoryAlloc(intptr_t Pool, int32_t Size) {
  if (ThreadCache* cache = HotCache(Pool)) [[likely]] {
    CacheEntry* entry = cache->last_entry;
    if (entry->count > 0 && cache->last_pool->Fits(Size)) [[likely]]
      return cache->last_pool->Lend(entry->blocks[--entry->count]);
  }
  return AllocSlow(Pool, Size);
}

int32_t MemoryFree(intptr_t Pool, void* Pointer, int32_t) {
  if (Pointer == nullptr) return 1;
  if (ThreadCache* cache = HotCache(Pool)) [[likely]] {
    if (cache->last_pool->Owns(Pointer) && cache->last_pool->GiveToCache(Pointer, *cache->last_entry)) [[likely]]
      return 1;
  }
  FreeSlow(Pool, Pointer);
  return 1;
}

int32_t MemoryFreeEx(intptr_t Pool, void* Pointer, int32_t Reserved) __attribute__((alias("MemoryFree")));

int32_t MemoryGetSize(intptr_t, intptr_t) {
  return 1;
}
int32_t MemoryInsert(intptr_t A, intptr_t B) __attribute__((alias("MemoryGetSize")));
int32_t MemoryIsGood(intptr_t A, intptr_t B) __attribute__((alias("MemoryGetSize")));

}  // extern "C"
