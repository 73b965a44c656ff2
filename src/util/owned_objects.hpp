// Objects that an owner keeps for the code of layers above its own, one of each type, so that
// the owner's declaration need not name their types. The composition root puts each one built
// as it should be; code that finds none makes one by the type's default constructor. Each lives
// as long as the holder, and is destroyed with it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace cv {

class OwnedObjects {
 public:
  OwnedObjects() = default;
  OwnedObjects(const OwnedObjects&) = delete;
  OwnedObjects& operator=(const OwnedObjects&) = delete;
  // The objects go in the reverse order of their arrival: one put later may use one put before.
  ~OwnedObjects() {
    while (!order_.empty()) {
      objects_.erase(order_.back());
      order_.pop_back();
    }
  }

  // Keeps `object` as the one of type T. Before any `get<T>`: a reference handed out earlier
  // would outlive the object it replaced.
  template <class T>
  void put(std::shared_ptr<T> object) {
    std::lock_guard lock(mu_);
    keep(typeid(T), std::move(object));
  }

  // The one of type T; made by its default constructor when none was put.
  template <class T>
  T& get() {
    std::lock_guard lock(mu_);
    auto found = objects_.find(typeid(T));
    if (found != objects_.end()) return *static_cast<T*>(found->second.get());
    auto made = std::make_shared<T>();
    T& object = *made;
    keep(typeid(T), std::move(made));
    return object;
  }

 private:
  void keep(std::type_index type, std::shared_ptr<void> object) {
    if (objects_.insert_or_assign(type, std::move(object)).second) order_.push_back(type);
  }

  std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::type_index> order_;
};

}  // namespace cv
