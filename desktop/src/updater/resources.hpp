#pragma once
// The per-web-view resource table: what the native side keeps for the page and hands to it as a number.
// What it keeps are found updates (commands.hpp), and the updater's commands close them, so the table
// lives with the updater; the shell gives each web view its own.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/result.hpp"

namespace velkaris::updater {

// What a table holds; each kind derives from it.
struct Resource {
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  // Handles count up from 1 and are never given out twice by one table, also after a close.
  using Rid = std::uint32_t;

  // Keeps `resource` and returns its new handle; "This window holds no more resources." once every
  // handle has been given out. Any thread.
  Result<Rid> add(std::shared_ptr<Resource> resource);

  // The resource under `rid` when it is of kind T; "The resource handle N is unknown or already
  // closed." otherwise (a resource of another kind counts as unknown). The entry stays. Any thread.
  template <class T>
  Result<std::shared_ptr<T>> get(Rid rid) const {
    std::shared_ptr<T> found = std::dynamic_pointer_cast<T>(find(rid));
    if (!found) return fail(unknown(rid));
    return found;
  }

  // Drops the entry (whoever still uses the resource keeps it until done); the unknown-handle message
  // when there is none. Any thread.
  Status close(Rid rid);

  // How many entries are held.
  std::size_t size() const;

 private:
  std::shared_ptr<Resource> find(Rid rid) const;
  static std::string unknown(Rid rid);

  mutable std::mutex mutex_;
  Rid last_ = 0;
  std::map<Rid, std::shared_ptr<Resource>> entries_;
};

}  // namespace velkaris::updater
