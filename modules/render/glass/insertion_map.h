// A hash map that also keeps its insertion order, so that scans which settle ties by "the
// first one met" give the same answer on every run and every build.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvo::render::glass {

template <typename K, typename V, typename Hash = std::hash<K>>
class InsertionMap {
 public:
  V* find(const K& key) {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  const V* find(const K& key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  // The entry of the key, default-made at the end of the order when new.
  V& operator[](const K& key) {
    if (V* found = find(key)) return *found;
    order_.push_back(std::make_unique<std::pair<K, V>>(key, V{}));
    index_.emplace(key, order_.back().get());
    return order_.back()->second;
  }
  bool erase(const K& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return false;
    const auto* entry = it->second;
    index_.erase(it);
    order_.erase(std::find_if(order_.begin(), order_.end(), [entry](const auto& p) { return p.get() == entry; }));
    return true;
  }
  void clear() {
    index_.clear();
    order_.clear();
  }
  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  // Entries in insertion order (pairs of key and value).
  template <typename F>
  void forEach(F&& visit) {
    for (auto& entry : order_) visit(entry->first, entry->second);
  }
  template <typename F>
  void forEach(F&& visit) const {
    for (const auto& entry : order_) visit(entry->first, entry->second);
  }
  // Removes the entries the predicate picks, keeping the order of the rest.
  template <typename P>
  void eraseIf(P&& pick) {
    for (auto it = order_.begin(); it != order_.end();) {
      if (pick((*it)->first, (*it)->second)) {
        index_.erase((*it)->first);
        it = order_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::vector<std::unique_ptr<std::pair<K, V>>> order_;
  std::unordered_map<K, std::pair<K, V>*, Hash> index_;
};

}  // namespace tarvo::render::glass
