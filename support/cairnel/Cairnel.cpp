#include "Cairnel.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "compat/debug.h"

namespace {

// Links are 32-bit offsets of block starts in the area, so that a block keeps its 8-byte header
// on a 64-bit build and blocks lie at i * (block size + 8), as on the wire of memory the pool was
// first made for.
constexpr uint32_t kNil = UINT32_MAX;
constexpr uint32_t kLinkSize = 8;

struct BlockLinks {
  uint32_t previous;
  uint32_t next;
};
static_assert(sizeof(BlockLinks) == kLinkSize);

// One pool. Pools live in slots of the pool table that are never freed, so a handle that is
// stale (its pool destroyed) still names valid memory: the slot's generation tells it apart.
class Pool {
 public:
  // Makes the pool in this slot; the caller holds lock_.
  void Create(int32_t count, int32_t block_size) {
    block_size_ = block_size < 0 ? 0 : static_cast<uint32_t>(block_size);
    used_ = free_ = kNil;
    if (count <= 0 || block_size < 0) return;
    const uint64_t stride = static_cast<uint64_t>(block_size_) + kLinkSize;
    const uint64_t area_size = stride * static_cast<uint64_t>(count);
    if (area_size >= kNil) return;
    area_ = static_cast<uint8_t*>(std::malloc(area_size));
    if (area_ == nullptr) return;
    try {
      lent_.assign(static_cast<size_t>(count), false);
    } catch (...) {
      Release();
      return;
    }
    stride_ = static_cast<uint32_t>(stride);
    area_size_ = static_cast<uint32_t>(area_size);
    // Block i goes onto the front, so the last block of the area is handed out first.
    for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) Push(free_, i * stride_);
  }

  // Frees the block area; the caller holds lock_.
  void Release() {
    std::free(area_);
    area_ = nullptr;
    stride_ = area_size_ = block_size_ = 0;
    used_ = free_ = kNil;
    lent_.clear();
    lent_.shrink_to_fit();
  }

  // A pool block, or nullptr when the request is for the heap. The caller holds lock_.
  void* Take(int32_t size) {
    if (static_cast<uint32_t>(size) > block_size_ || area_ == nullptr || free_ == kNil) return nullptr;
    const uint32_t block = free_;
    Unlink(free_, block);
    Push(used_, block);
    lent_[block / stride_] = true;
    return area_ + block + kLinkSize;
  }

  // True when the pointer belongs to the block area (and was dealt with here). The caller
  // holds lock_.
  bool Give(void* pointer) {
    auto* p = static_cast<uint8_t*>(pointer);
    if (area_ == nullptr || p <= area_ || p >= area_ + area_size_) return false;
    const auto offset = static_cast<uint32_t>(p - area_);
    const uint32_t block = offset - kLinkSize;
    if (offset < kLinkSize || block % stride_ != 0) {
      compat::OutputDebugString("[Cairnel] free of an address inside a block ignored");
      return true;
    }
    if (!lent_[block / stride_]) {
      compat::OutputDebugString("[Cairnel] second free of a block ignored");
      return true;
    }
    lent_[block / stride_] = false;
    Unlink(used_, block);
    Push(free_, block);
    return true;
  }

  // Guards every field below and the slot's generation in the table.
  std::mutex lock_;
  uint32_t generation_ = 0;  // odd while the slot holds a live pool

 private:
  BlockLinks& Links(uint32_t block) { return *reinterpret_cast<BlockLinks*>(area_ + block); }

  void Push(uint32_t& front, uint32_t block) {
    Links(block) = {kNil, front};
    if (front != kNil) Links(front).previous = block;
    front = block;
  }

  void Unlink(uint32_t& front, uint32_t block) {
    const BlockLinks links = Links(block);
    if (links.previous != kNil) Links(links.previous).next = links.next;
    if (links.next != kNil) Links(links.next).previous = links.previous;
    if (front == block) front = links.next;
  }

  uint32_t block_size_ = 0;
  uint8_t* area_ = nullptr;
  uint32_t stride_ = 0;
  uint32_t area_size_ = 0;
  uint32_t used_ = kNil;    // front of the used list, most recent first
  uint32_t free_ = kNil;    // front of the free list
  std::vector<bool> lent_;  // one flag per block, set while it is lent out
};

// The pool table: chunks of slots that are made on demand and never freed. A handle holds the
// slot's index + 1 in its low 32 bits and the slot's generation in the high ones.
constexpr uint32_t kChunkSlots = 1024;
constexpr uint32_t kMaxChunks = 256;
std::atomic<Pool*> g_chunks[kMaxChunks];  // written under g_table_lock, read without it
std::mutex g_table_lock;
uint32_t g_slot_count = 0;           // guarded by g_table_lock
std::vector<uint32_t> g_free_slots;  // guarded by g_table_lock

// The slot named by a handle, or nullptr. The caller still checks the generation under the
// slot's lock.
Pool* SlotOf(intptr_t handle, uint32_t* generation) {
  const auto bits = static_cast<uint64_t>(handle);
  const auto index = static_cast<uint32_t>(bits & 0xFFFFFFFFu);
  *generation = static_cast<uint32_t>(bits >> 32);
  if (index == 0 || (*generation & 1u) == 0) return nullptr;
  const uint32_t chunk = (index - 1) / kChunkSlots;
  if (chunk >= kMaxChunks) return nullptr;
  Pool* slots = g_chunks[chunk].load(std::memory_order_acquire);
  return slots == nullptr ? nullptr : &slots[(index - 1) % kChunkSlots];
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
    ++pool.generation_;
    return static_cast<intptr_t>(static_cast<uint64_t>(pool.generation_) << 32 | (index + 1));
  } catch (...) {
    return 0;
  }
}

intptr_t MemoryCreateEx(int32_t, int32_t) {
  return MemoryCreate(10, 5120);
}

void MemoryDestroy(intptr_t Pool) {
  uint32_t generation = 0;
  ::Pool* pool = SlotOf(Pool, &generation);
  if (pool == nullptr) return;
  {
    std::lock_guard lock(pool->lock_);
    if (pool->generation_ != generation) return;
    pool->Release();
    ++pool->generation_;
  }
  ReleaseSlot(static_cast<uint32_t>(static_cast<uint64_t>(Pool) & 0xFFFFFFFFu) - 1);
}

void* MemoryAlloc(intptr_t Pool, int32_t Size) {
  uint32_t generation = 0;
  ::Pool* pool = SlotOf(Pool, &generation);
  if (pool == nullptr) return nullptr;
  {
    std::lock_guard lock(pool->lock_);
    if (pool->generation_ != generation) return nullptr;
    if (void* block = pool->Take(Size)) return block;
  }
  return std::malloc(static_cast<uint32_t>(Size));
}

int32_t MemoryFree(intptr_t Pool, void* Pointer, int32_t) {
  if (Pointer == nullptr) return 1;
  uint32_t generation = 0;
  if (::Pool* pool = SlotOf(Pool, &generation)) {
    std::lock_guard lock(pool->lock_);
    if (pool->generation_ == generation && pool->Give(Pointer)) return 1;
  }
  std::free(Pointer);
  return 1;
}

int32_t MemoryFreeEx(intptr_t Pool, void* Pointer, int32_t Reserved) __attribute__((alias("MemoryFree")));

int32_t MemoryGetSize(intptr_t, intptr_t) {
  return 1;
}
int32_t MemoryInsert(intptr_t A, intptr_t B) __attribute__((alias("MemoryGetSize")));
int32_t MemoryIsGood(intptr_t A, intptr_t B) __attribute__((alias("MemoryGetSize")));

}  // extern "C"
