// What was learnt about the last few things met, one value per key: a
// field's window, a tool bar's kind, a process's X window. Looked up by
// key; keeping one more than `capacity` drops the one kept longest ago.
// Small on purpose (a linear search): each holds at most a few dozen.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>

namespace addressbridge {

template <class Key, class Value>
class RecentlyKept {
 public:
  explicit RecentlyKept(std::size_t capacity) : capacity_(capacity) {}

  // The value kept for `key`, or null.
  Value* find(const Key& key) {
    auto it = at(key);
    return it == entries_.end() ? nullptr : &it->second;
  }
  bool contains(const Key& key) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
  }
  // Keeps `value` for `key`, in place of what was kept for it.
  void keep(Key key, Value value) {
    forget(key);
    if (capacity_ == 0) return;
    if (entries_.size() == capacity_) entries_.pop_front();
    entries_.emplace_back(std::move(key), std::move(value));
  }
  void forget(const Key& key) {
    auto it = at(key);
    if (it != entries_.end()) entries_.erase(it);
  }
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

 private:
  auto at(const Key& key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
  }

  std::size_t capacity_;
  std::deque<std::pair<Key, Value>> entries_;  // kept longest ago first
};

}  // namespace addressbridge
