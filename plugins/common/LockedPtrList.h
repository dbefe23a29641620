#pragma once
// CLockedPtrList: a small owning list of records shared by the callers of a plug-in's exports and
// the SDK's callback threads. Each record carries a 32-bit key (its member Key); keys need not be
// unique: Find returns the first match from the front, Remove removes every match.
//
// Ownership: the list holds its records by shared pointer. Find hands out a shared pointer, so a
// record found by one thread stays alive while it is used, even when another thread removes its
// key meanwhile (a disconnect on an SDK thread, a close that gave up waiting for a callback): the
// record is freed when the list and the last finder have let go of it. Removing a record only
// takes it out of the list.
//
// Removing by identity (Remove(record)) takes out only that record: a caller that closes its own
// handle never takes out a newer record that reused the key meanwhile (a handle freed by the SDK
// and handed to another open at once).
//
// Locking: one lock guards the array and nothing else; callers read and write a found record's
// fields under their own rules. Every operation is short and calls nothing outside the list while
// the lock is held; records are released after the lock is left, so a record's destructor may
// take other locks. The lock is recursive, as a critical section is: Lock(1) holds it across
// several operations of the same thread (Lock(0) leaves it), and those operations take it again.
// Lock(0) leaves only an enter of the calling thread's own: elsewhere it is refused.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

template <typename T>
concept LockedListRecord = requires(const T& t) {
  { t.Key } -> std::convertible_to<int32_t>;
};

template <LockedListRecord T>
class CLockedPtrList {
 public:
  using Ptr = std::shared_ptr<T>;

  CLockedPtrList() = default;
  virtual ~CLockedPtrList() { Clear(); }
  CLockedPtrList(const CLockedPtrList&) = delete;
  CLockedPtrList& operator=(const CLockedPtrList&) = delete;

  // Frees (lets go of) every record and empties the list.
  void Clear() {
    std::vector<Ptr> gone;
    {
      std::lock_guard lock(lock_);
      gone.swap(items_);
    }
  }

  // Appends the record; a null record leaves the list unchanged.
  void Add(Ptr record) {
    if (!record) return;
    std::lock_guard lock(lock_);
    items_.push_back(std::move(record));
  }

  // Enters the list's lock when flag is not 0, leaves it otherwise (each enter is left once, on
  // the thread that entered it). A leave on a thread that holds no enter of its own is refused:
  // false, and the holder keeps the list. While a thread holds it, the records it removes are
  // freed with the lock still held: their destructors must not wait for another thread that uses
  // the list.
  bool Lock(int flag) {
    if (flag != 0) {
      lock_.lock();
      // Only the holder of lock_ writes these; another thread reads holder_ alone, and sees its
      // own id there only when it is the holder.
      holder_ = std::this_thread::get_id();
      ++holds_;
      return true;
    }
    if (holder_ != std::this_thread::get_id()) return false;
    if (--holds_ == 0) holder_ = std::thread::id();
    lock_.unlock();
    return true;
  }

  // Removes that record (the same object), wherever it is; other records of its key stay. True
  // when it was in the list.
  bool Remove(const Ptr& record) {
    Ptr gone;
    {
      std::lock_guard lock(lock_);
      for (size_t i = items_.size(); i-- > 0;) {
        if (items_[i] != record) continue;
        gone = std::move(items_[i]);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    return gone != nullptr;
  }

  // Removes every record whose key equals key, scanning from the last to the first.
  void Remove(int32_t key) {
    std::vector<Ptr> gone;
    {
      std::lock_guard lock(lock_);
      for (size_t i = items_.size(); i-- > 0;) {
        if (static_cast<int32_t>(items_[i]->Key) != key) continue;
        gone.push_back(std::move(items_[i]));
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }

  // The first record (from the front) whose key equals key, or null.
  Ptr Find(int32_t key) const {
    return FindIf([key](const T& r) { return static_cast<int32_t>(r.Key) == key; });
  }

  // The first record whose pred(record) holds, or null. pred runs under the lock: keep it short
  // and do not call back into this list.
  template <typename Pred>
  Ptr FindIf(Pred pred) const {
    std::lock_guard lock(lock_);
    for (const Ptr& r : items_)
      if (pred(*r)) return r;
    return nullptr;
  }

  // For records with a RegistrationId text field: the first record whose id equals text exactly
  // (case-sensitive). The field may be filled to its whole width without a NUL; it is compared as
  // the bytes up to its first NUL or its end.
  Ptr FindByRegistrationId(const char* text) const requires requires(const T& t) { sizeof(t.RegistrationId); }
  {
    if (!text) return nullptr;
    return FindIf([text](const T& r) {
      constexpr size_t width = sizeof(r.RegistrationId);
      size_t n = strnlen(r.RegistrationId, width);
      return std::strlen(text) == n && std::memcmp(r.RegistrationId, text, n) == 0;
    });
  }

  // Copies of the held pointers, in order (for a pass over all records outside the lock).
  std::vector<Ptr> Snapshot() const {
    std::lock_guard lock(lock_);
    return items_;
  }

  size_t Count() const {
    std::lock_guard lock(lock_);
    return items_.size();
  }

 private:
  std::vector<Ptr> items_;  // guarded by lock_
  mutable std::recursive_mutex lock_;
  // The thread that entered with Lock(1) and how many of its enters are not left yet.
  std::atomic<std::thread::id> holder_{};
  int holds_ = 0;  // written by holder_ only
};
