// studio/paths.h — UTF-8 paths to and from std::filesystem. The program keeps every path
// as UTF-8 (platform/file.h); std::filesystem takes a narrow string in the system's code
// page on Windows, so every crossing goes through these two.
#pragma once

#include <filesystem>
#include <string>

namespace studio {

inline std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8(const std::filesystem::path& p) {
  std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

// dir/name with one "/" between them.
inline std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace studio
