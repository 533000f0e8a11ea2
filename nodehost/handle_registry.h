// Script handles to native objects: opaque ids looked up on every call, never addresses.
// An id names one object for its whole life and is never given out again, so a stale
// handle finds nothing instead of a newer object at the same place.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvo::nodehost {

template <typename T>
class HandleRegistry {
 public:
  uint64_t add(std::shared_ptr<T> object) {
    std::lock_guard lock(lock_);
    uint64_t id = ++lastId_;
    objects_[id] = std::move(object);
    return id;
  }
  std::shared_ptr<T> find(uint64_t id) const {
    std::lock_guard lock(lock_);
    auto found = objects_.find(id);
    return found == objects_.end() ? nullptr : found->second;
  }
  std::shared_ptr<T> take(uint64_t id) {
    std::lock_guard lock(lock_);
    auto found = objects_.find(id);
    if (found == objects_.end()) return nullptr;
    auto object = std::move(found->second);
    objects_.erase(found);
    return object;
  }
  std::vector<std::shared_ptr<T>> takeAll() {
    std::lock_guard lock(lock_);
    std::vector<std::shared_ptr<T>> all;
    for (auto& [id, object] : objects_) all.push_back(std::move(object));
    objects_.clear();
    return all;
  }

 private:
  mutable std::mutex lock_;
  uint64_t lastId_ = 0;
  std::map<uint64_t, std::shared_ptr<T>> objects_;
};

}  // namespace tarvo::nodehost
