#include "updater/resources.hpp"

#include <limits>
#include <string>

namespace velkaris::updater {

Result<ResourceTable::Rid> ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard held(mutex_);
  // Four billion handles in one window's life do not happen; if they did, reusing one would be worse
  // than refusing.
  if (last_ == std::numeric_limits<Rid>::max()) return fail("This window holds no more resources.");
  entries_.emplace(++last_, std::move(resource));
  return last_;
}

Status ResourceTable::close(Rid rid) {
  std::lock_guard held(mutex_);
  if (entries_.erase(rid) == 0) return fail(unknown(rid));
  return {};
}

std::size_t ResourceTable::size() const {
  std::lock_guard held(mutex_);
  return entries_.size();
}

std::shared_ptr<Resource> ResourceTable::find(Rid rid) const {
  std::lock_guard held(mutex_);
  const auto found = entries_.find(rid);
  return found == entries_.end() ? nullptr : found->second;
}

std::string ResourceTable::unknown(Rid rid) {
  return "The resource handle " + std::to_string(rid) + " is unknown or already closed.";
}

}  // namespace velkaris::updater
