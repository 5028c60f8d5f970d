// studio/archive.cc — zip archives with libzip, written behind (see archive.h).
#include "studio/archive.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/chan.h"
#include "platform/file.h"
#include "platform/format.h"
#include "studio/paths.h"

namespace studio {

namespace {

// Small enough that the buffers' first touch (a page fault per 4 KiB) costs little, large
// enough that the system calls do.
constexpr size_t kReadChunk = 256 << 10;
constexpr size_t kWriteBatch = 1024 << 10;
constexpr size_t kWriteBatches = 4;  // one filling, six queued, one being written
constexpr size_t kWriteSlack = 64 << 10;  // room past a full batch for libzip's last piece
constexpr size_t kStoredBlockMax = 65535;  // the longest deflate "stored" block

// A buffer whose bytes are not cleared first: every byte is written before it is used.
struct Bytes {
  std::unique_ptr<uint8_t[]> data;
  size_t cap = 0;
  size_t len = 0;
  void reserve(size_t n) {
    if (cap >= n) return;
    data.reset(new uint8_t[n]);
    cap = n;
  }
};

time_t mtimeOf(const std::string& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(FsPath(path), ec);
  if (ec) return std::time(nullptr);
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t)));
}

// One stored file as libzip reads it: its bytes, read a chunk at a time, framed as deflate
// stored blocks, the last one empty and final. The CRC-32 is taken of each chunk as it
// comes in; libzip takes a source that says it holds deflated data with a CRC as it is,
// without a pass of its own over the bytes.
class StoredSource {
 public:
  StoredSource(std::string path, uint64_t size, time_t mtime, Bytes& buffer)
      : path_(std::move(path)), size_(size), mtime_(mtime), chunk_(buffer) {
    zip_error_init(&error_);
  }
  ~StoredSource() { zip_error_fini(&error_); }
  StoredSource(const StoredSource&) = delete;
  StoredSource& operator=(const StoredSource&) = delete;

  static zip_int64_t Callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<StoredSource*>(self)->command(data, len, cmd);
  }
  const platform::Error& err() const { return err_; }

 private:
  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_READ:
        return read(static_cast<uint8_t*>(data), size_t(len));
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
        if (!st) return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME | ZIP_STAT_ENCRYPTION_METHOD;
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        st->mtime = mtime_;
        st->size = size_;
        if (finished_) {
          st->valid |= ZIP_STAT_CRC;
          st->crc = crc_;
        }
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t fail(int code, platform::Error err) {
    zip_error_set(&error_, code, 0);
    if (!err_) err_ = std::move(err);
    return -1;
  }

  zip_int64_t read(uint8_t* out, size_t len) {
    size_t n = 0;
    while (n < len) {
      if (headPos_ < headLen_) {
        size_t k = std::min(len - n, headLen_ - headPos_);
        std::memcpy(out + n, head_ + headPos_, k);
        headPos_ += k;
        n += k;
      } else if (blockLeft_ > 0) {
        size_t k = std::min({len - n, blockLeft_, chunk_.len - chunkPos_});
        std::memcpy(out + n, chunk_.data.get() + chunkPos_, k);
        chunkPos_ += k;
        blockLeft_ -= k;
        n += k;
      } else if (finished_) {
        break;
      } else {
        if (chunkPos_ == chunk_.len) {
          if (!fill()) return -1;
          if (chunk_.len == 0) {
            finished_ = true;
            size_ = read_;
            setHead(true, 0);
            continue;
          }
        }
        size_t block = std::min(kStoredBlockMax, chunk_.len - chunkPos_);
        setHead(false, block);
        blockLeft_ = block;
      }
    }
    return zip_int64_t(n);
  }

  // The next chunk of the file, empty at its end; false on a failure.
  bool fill() {
    if (!file_.valid()) {
      auto [f, err] = platform::OpenForRead(path_);
      if (err) {
        fail(ZIP_ER_OPEN, err);
        return false;
      }
      file_ = std::move(f);
    }
    chunk_.reserve(kReadChunk);
    chunk_.len = 0;
    chunkPos_ = 0;
    while (chunk_.len < kReadChunk) {
      auto r = file_.Read(chunk_.data.get() + chunk_.len, kReadChunk - chunk_.len);
      chunk_.len += r.value;
      if (r.err.Is(platform::ErrEOF)) break;
      if (r.err) {
        fail(ZIP_ER_READ, r.err);
        return false;
      }
    }
    crc_ = uint32_t(libdeflate_crc32(crc_, chunk_.data.get(), chunk_.len));
    read_ += chunk_.len;
    if (chunk_.len == 0) file_.Close().Ignore();  // read only: nothing to lose
    return true;
  }

  // A stored block's header: BFINAL and BTYPE 00 in one byte (the rest of it padding, as
  // the block starts on a byte), then LEN and its complement, little-endian.
  void setHead(bool final, size_t len) {
    head_[0] = final ? 1 : 0;
    head_[1] = uint8_t(len);
    head_[2] = uint8_t(len >> 8);
    head_[3] = uint8_t(~len);
    head_[4] = uint8_t(~len >> 8);
    headLen_ = 5;
    headPos_ = 0;
  }

  std::string path_;
  uint64_t size_;
  time_t mtime_;
  platform::File file_;
  uint64_t read_ = 0;
  zip_error_t error_;
  platform::Error err_;
  Bytes& chunk_;  // shared by the sources: libzip reads one at a time
  size_t chunkPos_ = 0;
  size_t blockLeft_ = 0;
  uint8_t head_[5] = {};
  size_t headLen_ = 0, headPos_ = 0;
  bool finished_ = false;
  uint32_t crc_ = 0;
};

// The archive file as libzip writes it: in pieces of a few KiB, going back to fill in each
// local header. Neighbouring pieces are gathered into batches that a thread of its own
// writes, in order, at their offsets.
class ArchiveOut {
 public:
  explicit ArchiveOut(std::string path) : path_(std::move(path)), queue_(kWriteBatches - 2), spare_(kWriteBatches) {
    zip_error_init(&error_);
  }
  ~ArchiveOut() {
    stopWriter();
    if (file_.valid()) file_.Close().Ignore();
    zip_error_fini(&error_);
  }
  ArchiveOut(const ArchiveOut&) = delete;
  ArchiveOut& operator=(const ArchiveOut&) = delete;

  static zip_int64_t Callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ArchiveOut*>(self)->command(data, len, cmd);
  }
  // The first failure of the archive file, if any.
  platform::Error err() {
    std::lock_guard<std::mutex> lk(mu_);
    return err_;
  }

 private:
  struct Batch {
    int64_t at = 0;
    Bytes bytes;
  };

  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_STAT:
        // Always a new archive: libzip then never reads it.
        zip_error_set(&error_, ZIP_ER_READ, ENOENT);
        return -1;
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_BEGIN_WRITE: {
        auto [f, err] = platform::OpenForWrite(path_, 0644, platform::WriteMode::Truncate);
        if (err) return fail(ZIP_ER_OPEN, err);
        file_ = std::move(f);
        pos_ = 0;
        batch_.len = 0;
        batch_.reserve(kWriteBatch + kWriteSlack);
        writer_ = std::thread([this] { writeBehind(); });
        return 0;
      }
      case ZIP_SOURCE_WRITE:
        return write(static_cast<const uint8_t*>(data), size_t(len));
      case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error_);
        if (!args) return -1;
        int64_t base = args->whence == SEEK_SET ? 0 : args->whence == SEEK_CUR ? pos_ : end_;
        if (args->whence != SEEK_SET && args->whence != SEEK_CUR && args->whence != SEEK_END) {
          zip_error_set(&error_, ZIP_ER_INVAL, 0);
          return -1;
        }
        if (base + args->offset < 0) {
          zip_error_set(&error_, ZIP_ER_SEEK, EINVAL);
          return -1;
        }
        pos_ = base + args->offset;
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return pos_;
      case ZIP_SOURCE_COMMIT_WRITE: {
        if (!flush()) return -1;
        stopWriter();
        if (platform::Error err = this->err()) return fail(ZIP_ER_WRITE, err);
        if (platform::Error err = file_.Close()) return fail(ZIP_ER_CLOSE, err);
        return 0;
      }
      case ZIP_SOURCE_ROLLBACK_WRITE:
        stopWriter();
        if (file_.valid()) file_.Close().Ignore();
        platform::Remove(path_).Ignore();  // half an archive is of no use
        return 0;
      case ZIP_SOURCE_REMOVE:
        if (platform::Error err = platform::Remove(path_); err && !platform::IsNotExist(err)) return fail(ZIP_ER_REMOVE, err);
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                                              ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                              ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t fail(int code, platform::Error err) {
    zip_error_set(&error_, code, 0);
    std::lock_guard<std::mutex> lk(mu_);
    if (!err_) err_ = std::move(err);
    return -1;
  }

  zip_int64_t write(const uint8_t* data, size_t len) {
    // A piece continues the batch when it starts inside it or right after it.
    if (batch_.len > 0 && (pos_ < batchAt_ || pos_ > batchAt_ + int64_t(batch_.len) ||
                           size_t(pos_ - batchAt_) + len > batch_.cap)) {
      if (!flush()) return -1;
    }
    if (batch_.len == 0) {
      batchAt_ = pos_;
      batch_.reserve(len);  // only a piece larger than a whole batch needs more
    }
    size_t off = size_t(pos_ - batchAt_);
    std::memcpy(batch_.data.get() + off, data, len);
    batch_.len = std::max(batch_.len, off + len);
    pos_ += int64_t(len);
    end_ = std::max(end_, pos_);
    if (batch_.len >= kWriteBatch && !flush()) return -1;
    return zip_int64_t(len);
  }

  // Hands the batch to the writer; false once the writer has failed.
  bool flush() {
    if (platform::Error err = this->err()) {
      zip_error_set(&error_, ZIP_ER_WRITE, 0);
      return false;
    }
    if (batch_.len == 0) return true;
    if (!queue_.Send(Batch{batchAt_, std::move(batch_)})) {
      zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
      return false;
    }
    // The next batch is one the writer has finished with, once all of them exist.
    std::optional<Bytes> next;
    if (!spare_.TryRecv(next) && batches_ < kWriteBatches) {
      next = Bytes();
      batches_++;
    } else if (!next) {
      next = spare_.Recv();
    }
    if (!next) {
      zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
      return false;
    }
    batch_ = std::move(*next);
    batch_.len = 0;
    batch_.reserve(kWriteBatch + kWriteSlack);
    return true;
  }

  void writeBehind() {
    while (std::optional<Batch> b = queue_.Recv()) {
      if (!err()) {
        if (platform::Error err = file_.WriteAt(b->bytes.data.get(), b->bytes.len, b->at).err) {
          std::lock_guard<std::mutex> lk(mu_);
          if (!err_) err_ = err;
        }
      }
      spare_.TrySend(b->bytes);
    }
  }

  void stopWriter() {
    if (!writer_.joinable()) return;
    queue_.Close();
    writer_.join();
  }

  std::string path_;
  platform::File file_;
  platform::Chan<Batch> queue_;
  platform::Chan<Bytes> spare_;
  std::thread writer_;
  Bytes batch_;
  size_t batches_ = 1;  // batches allocated so far, batch_ included
  int64_t batchAt_ = 0;
  int64_t pos_ = 0;  // where libzip writes next
  int64_t end_ = 0;  // the archive's length so far
  zip_error_t error_;
  std::mutex mu_;
  platform::Error err_;  // the first failure (guarded by mu_: the writer sets it too)
};

std::string zipError(zip_t* za) { return zip_strerror(za); }

}  // namespace

platform::Error WriteArchive(const std::string& zipPath, const std::vector<ArchiveEntry>& entries) {
  ArchiveOut out(zipPath);
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* outSrc = zip_source_function_create(&ArchiveOut::Callback, &out, &zerr);
  if (!outSrc) {
    std::string msg = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return platform::Errorf("create %s: %s", zipPath, msg);
  }
  zip_t* za = zip_open_from_source(outSrc, ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!za) {
    std::string msg = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    zip_source_free(outSrc);
    return platform::Errorf("create %s: %s", zipPath, msg);
  }
  zip_error_fini(&zerr);

  Bytes chunk;
  std::vector<std::unique_ptr<StoredSource>> stored;
  auto fail = [&](platform::Error e) {
    zip_discard(za);
    platform::Remove(zipPath).Ignore();
    return e;
  };

  for (size_t i = 0; i < entries.size(); i++) {
    const ArchiveEntry& e = entries[i];
    if (e.name.ends_with('/')) {
      if (zip_dir_add(za, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        return fail(platform::Errorf("add %s: %s", e.name, zipError(za)));
      }
      continue;
    }
    zip_source_t* src = nullptr;
    if (e.compress) {
      // Small: read now, whole, so that a failure names its file.
      auto [data, rerr] = platform::ReadFile(e.path);
      if (rerr) return fail(rerr);
      void* copy = data.empty() ? nullptr : std::malloc(data.size());
      if (!data.empty() && !copy) return fail(platform::Errorf("read %s: out of memory", e.path));
      if (copy) std::memcpy(copy, data.data(), data.size());
      src = zip_source_buffer(za, copy, data.size(), /*freep=*/1);
      if (!src) std::free(copy);
    } else {
      auto [info, serr] = platform::Stat(e.path);
      if (serr) return fail(serr);
      stored.push_back(std::make_unique<StoredSource>(e.path, uint64_t(info.size), mtimeOf(e.path), chunk));
      src = zip_source_function(za, &StoredSource::Callback, stored.back().get());
    }
    if (!src) return fail(platform::Errorf("read %s: %s", e.path, zipError(za)));
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      return fail(platform::Errorf("add %s: %s", e.name, zipError(za)));
    }
    if (e.compress && zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, 1) < 0) {
      return fail(platform::Errorf("add %s: %s", e.name, zipError(za)));
    }
  }
  if (zip_close(za) < 0) {
    platform::Error cause;
    for (const auto& s : stored) {
      if (s->err()) {
        cause = s->err();
        break;
      }
    }
    if (!cause) cause = out.err();
    std::string msg = cause ? cause.message() : zipError(za);
    return fail(platform::Errorf("write %s: %s", zipPath, msg));
  }
  return {};
}

}  // namespace studio
