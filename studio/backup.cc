// studio/backup.cc — .mcworld backups with libzip (see backup.h).
#include "studio/backup.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include "platform/file.h"
#include "studio/archive.h"
#include "platform/format.h"
#include "studio/paths.h"
#include "tools/world_reader.h"

namespace studio {

namespace {

namespace fs = std::filesystem;

// Whether name is a backup id: 8 digits, "-", 6 digits, "-", 3 digits, then optionally
// "-" and a counter.
bool isBackupId(std::string_view s) {
  auto digits = [&](size_t from, size_t n) {
    if (s.size() < from + n) return false;
    return std::all_of(s.begin() + long(from), s.begin() + long(from + n), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!(digits(0, 8) && s.size() > 8 && s[8] == '-' && digits(9, 6) && s.size() > 15 && s[15] == '-' && digits(16, 3))) {
    return false;
  }
  if (s.size() == 19) return true;
  return s[19] == '-' && s.size() > 20 && s.size() < 30 && digits(20, s.size() - 20);
}

std::string createdOf(std::string_view id) {
  // 20261218-001541-123 → 2026-12-18T00:15:41.123Z
  return platform::Sprintf("%s-%s-%sT%s:%s:%s.%sZ", id.substr(0, 4), id.substr(4, 2), id.substr(6, 2), id.substr(9, 2),
                           id.substr(11, 2), id.substr(13, 2), id.substr(16, 3));
}

std::string newBackupId() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  return platform::Sprintf("%04d%02d%02d-%02d%02d%02d-%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                           tm.tm_min, tm.tm_sec, ms);
}

std::string zipError(zip_t* za) { return zip_strerror(za); }

std::string zipOpenError(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

// A name inside the archive that unpacks inside the target folder: relative, with "/"
// between non-empty components, none of them "." or "..", no backslash or drive colon.
bool safeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return false;
  }
  std::string_view rest = name.ends_with('/') ? name.substr(0, name.size() - 1) : name;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Files up to this size are deflated (level.dat, the manifest, text); larger ones are stored.
constexpr uintmax_t kDeflateAtMost = 64 << 10;

bool isTableFile(const std::string& rel) { return rel.ends_with(".ldb") || rel.ends_with(".sst"); }

}  // namespace

std::string BackupFolderOf(const std::string& backupsRoot, const std::string& worldId) {
  return JoinPath(backupsRoot, worldId);
}

std::vector<BackupInfo> ListBackups(const std::string& folder) {
  std::vector<BackupInfo> out;
  auto [names, err] = platform::ReadDirNames(folder);
  if (err) return out;
  for (const std::string& n : names.names) {
    if (!n.ends_with(".mcworld")) continue;
    std::string id = n.substr(0, n.size() - 8);
    if (!isBackupId(id)) continue;
    BackupInfo b;
    b.id = id;
    b.created = createdOf(id);
    b.path = JoinPath(folder, n);
    auto [info, serr] = platform::Stat(b.path);
    if (serr || info.isDir) continue;
    b.bytes = info.size;
    out.push_back(std::move(b));
  }
  std::sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) {
    // Same length ids compare as text; a counter suffix makes an id longer and newer.
    return a.id.size() != b.id.size() && a.id.substr(0, 19) == b.id.substr(0, 19) ? a.id.size() > b.id.size()
                                                                                   : a.id > b.id;
  });
  return out;
}

platform::Result<BackupInfo> WriteBackup(const std::string& worldDir, const std::string& folder) {
  if (auto err = platform::MkdirAll(folder, 0755)) return {{}, platform::Errorf("backup: %w", err)};
  std::string id = newBackupId();
  for (int n = 2; platform::Stat(JoinPath(folder, id + ".mcworld")).err.ok(); n++) {
    id = id.substr(0, 19) + platform::Sprintf("-%d", n);
  }
  std::string final = JoinPath(folder, id + ".mcworld");
  std::string partial = final + ".partial";

  // The game cannot open the world while this shared lock is held, and a world the game
  // has open cannot be backed up.
  std::string lockPath = JoinPath(worldDir, "db/LOCK");
  auto [lock, lerr] = platform::LockFile(lockPath, /*shared=*/true);
  if (lerr) {
    if (tools::IsLockHeld(lerr)) return {{}, platform::NewError("backup: the world is open in another program: close the game first")};
    return {{}, platform::Errorf("backup: %w", lerr)};
  }

  std::error_code ec;
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(FsPath(worldDir), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    paths.push_back(it->path());
  }
  if (ec) return {{}, platform::Errorf("backup: list %s: %s", worldDir, ec.message())};
  std::sort(paths.begin(), paths.end());
  const fs::path base = FsPath(worldDir);
  std::vector<ArchiveEntry> entries;
  for (const fs::path& p : paths) {
    std::string rel = Utf8(p.lexically_relative(base));
    if (rel == "db/LOCK") continue;  // the lock belongs to whoever opens the world
    if (fs::is_directory(p, ec)) {
      entries.push_back({rel + "/", "", false});
      continue;
    }
    // Tables hold compressed blocks already, and deflating the large files (journals,
    // the icon) would cost far more time than the space it saves.
    std::error_code sizeErr;
    uintmax_t size = fs::file_size(p, sizeErr);
    bool compress = !isTableFile(rel) && !sizeErr && size <= kDeflateAtMost;
    entries.push_back({rel, Utf8(p), compress});
  }
  if (auto err = WriteArchive(partial, entries)) return {{}, platform::Errorf("backup: %w", err)};
  lock->Release().Ignore();  // reading is over; the lock was shared and only kept others out
  if (auto err = platform::Rename(partial, final)) return {{}, platform::Errorf("backup: %w", err)};

  BackupInfo b;
  b.id = id;
  b.created = createdOf(id);
  b.path = final;
  b.bytes = platform::Stat(final).value.size;
  return {std::move(b), {}};
}

platform::Error RestoreBackup(const std::string& worldDir, const std::string& zipPath) {
  // Held while the copy is unpacked, so the game cannot open the world meanwhile; let go
  // before the swap, which Windows refuses while a file inside the folder is open.
  auto [lock, lerr] = platform::LockFile(JoinPath(worldDir, "db/LOCK"), /*shared=*/false);
  if (lerr) {
    if (tools::IsLockHeld(lerr)) return platform::NewError("restore: the world is open in another program: close the game first");
    return platform::Errorf("restore: %w", lerr);
  }
  int zerr = 0;
  zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY, &zerr);
  if (!za) return platform::Errorf("restore: open %s: %s", zipPath, zipOpenError(zerr));
  std::unique_ptr<zip_t, void (*)(zip_t*)> closer(za, [](zip_t* z) { zip_discard(z); });

  fs::path world = FsPath(worldDir);
  std::string name = Utf8(world.filename());
  std::string parent = Utf8(world.parent_path());
  std::string staging = JoinPath(parent, "." + name + ".tilestamp-restore");
  std::string old = JoinPath(parent, "." + name + ".tilestamp-old");
  std::error_code ec;
  fs::remove_all(FsPath(staging), ec);
  fs::remove_all(FsPath(old), ec);
  auto fail = [&](platform::Error e) {
    std::error_code ignored;
    fs::remove_all(FsPath(staging), ignored);  // a half unpacked copy is of no use
    return e;
  };
  if (auto err = platform::MkdirAll(staging, 0755)) return fail(platform::Errorf("restore: %w", err));

  zip_int64_t n = zip_get_num_entries(za, 0);
  bool hasLevelDat = false, hasDb = false;
  std::vector<char> buf(1 << 20);
  for (zip_int64_t i = 0; i < n; i++) {
    const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (!raw) return fail(platform::Errorf("restore: entry %d: %s", i, zipError(za)));
    std::string entry = raw;
    if (!safeEntryName(entry)) return fail(platform::Errorf("restore: %s holds an unsafe name %q", zipPath, entry));
    if (entry == "level.dat") hasLevelDat = true;
    if (entry.starts_with("db/")) hasDb = true;
    std::string target = JoinPath(staging, entry);
    if (entry.ends_with('/')) {
      if (auto err = platform::MkdirAll(target, 0755)) return fail(platform::Errorf("restore: %w", err));
      continue;
    }
    if (auto err = platform::MkdirAll(Utf8(FsPath(target).parent_path()), 0755)) {
      return fail(platform::Errorf("restore: %w", err));
    }
    zip_file_t* zf = zip_fopen_index(za, zip_uint64_t(i), 0);
    if (!zf) return fail(platform::Errorf("restore: %s: %s", entry, zipError(za)));
    auto [f, oerr] = platform::OpenForWrite(target, 0644, platform::WriteMode::Truncate);
    platform::Error werr = oerr;
    while (!werr) {
      zip_int64_t got = zip_fread(zf, buf.data(), buf.size());
      if (got < 0) {
        werr = platform::Errorf("read %s: %s", entry, zip_file_strerror(zf));
        break;
      }
      if (got == 0) break;
      werr = f.Write(reinterpret_cast<const uint8_t*>(buf.data()), size_t(got)).err;
    }
    zip_fclose(zf);
    if (!werr && f.valid()) werr = f.Sync();
    if (f.valid()) {
      platform::Error cerr = f.Close();
      if (!werr) werr = cerr;
    }
    if (werr) return fail(platform::Errorf("restore: %w", werr));
  }
  if (!hasLevelDat || !hasDb) return fail(platform::Errorf("restore: %s holds no world (no level.dat and db)", zipPath));

  lock->Release().Ignore();  // the lock file goes away with the folder it is in
  // The swap: the world is moved aside, the unpacked copy takes its place, and only then is
  // the old content removed. Each rename is atomic; when the second fails, the first is undone.
  if (auto err = platform::Rename(worldDir, old)) return fail(platform::Errorf("restore: move the world aside: %w", err));
  if (auto err = platform::Rename(staging, worldDir)) {
    platform::Error back = platform::Rename(old, worldDir);
    if (back) return platform::Errorf("restore: %w; the world is in %s", err, old);
    return fail(platform::Errorf("restore: %w", err));
  }
  fs::remove_all(FsPath(old), ec);
  if (ec) return platform::Errorf("restore: the world is back, but its previous content stays in %s: %s", old, ec.message());
  return {};
}

}  // namespace studio
