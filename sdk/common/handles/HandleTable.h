#pragma once
// The handles an SDK stand-in hands out (logins, streams, talks, searches ...): ids from a counter
// that gives each id once, each with a shared pointer to its item. A closed or stale handle finds
// nothing, so the export gives its failure result; an item a call still holds lives on until that
// call lets go. After the counter's last value it starts again at the first, skipping the ids still
// open (some two billion handles on). Not locked: the stand-in's own lock guards its tables.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace sdkhandles {

template <class T>
class HandleTable {
 public:
  using Item = std::shared_ptr<T>;

  // first: the first id (0 where the failure handle is -1, 1 where it is 0); last: the largest id
  // the exports' 32-bit LONG carries (smaller only in a test of the wrap).
  explicit HandleTable(int32_t first, int32_t last = INT32_MAX) : first_(first), last_(last), next_(first) {}

  // A fresh id, for an item Put under it later (or never: the id is not given again).
  int32_t NextId() {
    for (;;) {
      const int32_t id = next_;
      next_ = next_ >= last_ ? first_ : next_ + 1;
      if (!items_.contains(id)) return id;
    }
  }

  void Put(int32_t id, Item item) { items_[id] = std::move(item); }

  // A fresh id with the item behind it.
  int32_t Add(Item item) {
    const int32_t id = NextId();
    Put(id, std::move(item));
    return id;
  }

  Item Find(int32_t id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

  bool Contains(int32_t id) const { return items_.contains(id); }

  // Removes the handle; nullptr when it is not open.
  Item Take(int32_t id) {
    auto it = items_.find(id);
    if (it == items_.end()) return nullptr;
    Item item = std::move(it->second);
    items_.erase(it);
    return item;
  }

  // Removes every handle whose item matches (those a login opened), in id order.
  template <class Pred>
  std::vector<Item> TakeIf(Pred pred) {
    std::vector<Item> out;
    for (auto it = items_.begin(); it != items_.end();) {
      if (pred(*it->second)) {
        out.push_back(std::move(it->second));
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }

  // Removes every handle (a clean-up); the counter goes on, so no old id comes back.
  std::vector<Item> TakeAll() {
    return TakeIf([](const T&) { return true; });
  }

 private:
  int32_t first_;
  int32_t last_;
  int32_t next_;
  std::map<int32_t, Item> items_;
};

}  // namespace sdkhandles
