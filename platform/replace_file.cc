// platform/replace_file.cc — ReplaceFile, the same on every system (built on
// ReplacementFile).
#include "platform/replace_file.h"

namespace platform {

Error ReplaceFile(const std::string& path, std::string_view data, uint32_t perm) {
  auto [f, err] = ReplacementFile::Create(path, perm);
  if (err) return err;
  if (auto [n, werr] = f->Write(data); werr) return werr;
  return f->Commit();
}

}  // namespace platform
