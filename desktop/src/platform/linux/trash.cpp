#include <gio/gio.h>

#include "platform/platform.hpp"

namespace velkaris::platform {

Status move_to_trash(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  // The freedesktop Trash: a rename into Trash/files plus its Trash/info record when the folder is on the
  // same file system as the Trash; GIO never deletes anything here.
  const gboolean moved = g_file_trash(file, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(file);
  if (!moved) return fail("无法移至废纸篓。");
  return {};
}

}  // namespace velkaris::platform
