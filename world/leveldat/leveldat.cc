// world/leveldat/leveldat.cc — the level.dat file: header and payload I/O through 4096-byte
// buffers, the defaults of a new world, and the conversion between the payload compound and
// the typed record `Data` (encoding through the NBT codec's records; filling through the
// weakly typed map filler in fill.cc).
#include "world/leveldat/leveldat.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <unordered_map>

#include "nbt/nbt.h"
#include "platform/clock.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "platform/fold.h"
#include "platform/format.h"
#include "platform/replace_file.h"
#include "world/leveldat/fill.h"

namespace world::leveldat {

std::vector<int32_t> versionList(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  parts.push_back("0");
  parts.push_back("0");
  std::vector<int32_t> out;
  for (std::string_view p : parts) {
    if (!p.empty() && p[0] == '+') p.remove_prefix(1);
    int32_t v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    out.push_back(ec == std::errc() && end == p.data() + p.size() && !p.empty() ? v : 0);
  }
  return out;
}

const std::vector<int32_t> minimumCompatibleClientVersion = versionList(kGameVersion);

void Abilities::FillDefault() {
  *this = Abilities{};
  AttackMobs = true;
  AttackPlayers = true;
  Build = true;
  Mine = true;
  DoorsAndSwitches = true;
  FlySpeed = 0.05f;
  OpenContainers = true;
  PlayerPermissionsLevel = 1;
  WalkSpeed = 0.1f;
  VerticalFlySpeed = 1.0f;
}

void Data::FillDefault() {
  *this = Data{};
  BaseGameVersion = "*";
  Difficulty = 2;
  GameType = 1;
  Generator = 2;
  InventoryVersion = std::string(kGameVersion);
  LANBroadcast = true;
  LANBroadcastIntent = true;
  LevelName = "World";
  LimitedWorldOriginY = 32767;
  LimitedWorldDepth = 16;
  LimitedWorldWidth = 16;
  MinimumCompatibleClientVersion = minimumCompatibleClientVersion;
  MultiPlayerGame = true;
  MultiPlayerGameIntent = true;
  NetherScale = 8;
  NetworkVersion = 860;
  Platform = 2;
  PlatformBroadcastIntent = 3;
  RandomSeed = platform::UnixNow();
  ShowTags = true;
  SpawnY = 32767;
  StorageVersion = 9;
  XBLBroadcastIntent = 3;
  Abilities.FillDefault();
  CommandBlockOutput = true;
  CommandBlocksEnabled = true;
  CommandsEnabled = true;
  DoDayLightCycle = true;
  DoEntityDrops = true;
  DoFireTick = true;
  DoInsomnia = true;
  DoMobLoot = true;
  DoMobSpawning = true;
  DoTileDrops = true;
  DoWeatherCycle = true;
  DrowningDamage = true;
  FallDamage = true;
  FireDamage = true;
  FunctionCommandLimit = 10000;
  HasBeenLoadedInCreative = true;
  LastOpenedWithVersion = minimumCompatibleClientVersion;
  LightningLevel = 1.0f;
  MaxCommandChainLength = 65535;
  MobGriefing = true;
  NaturalRegeneration = true;
  PVP = true;
  RainLevel = 1.0f;
  RandomTickSpeed = 1;
  SendCommandFeedback = true;
  ServerChunkTickRange = 6;
  ShowDeathMessages = true;
  SpawnMobs = true;
  SpawnRadius = 5;
  TNTExplodes = true;
  FreezeDamage = true;
  WorldVersion = 1;
  RespawnBlocksExplode = true;
  ShowBorderEffect = true;
  // Game rules that newer editions of the game added with these defaults; a world saved
  // before they existed lacks them, and the game reads the absence as these values.
  PlayersSleepingPercentage = 100;
  RecipesUnlock = true;
  ProjectilesCanBreakBlocks = true;
  ShowRecipeMessages = true;
}

namespace {

constexpr size_t kBufferSize = 4096;

// Reads from a file through a fixed buffer, so that the 8-byte header and a small payload
// cost one system call.
class bufferedReader final : public platform::Reader {
 public:
  explicit bufferedReader(platform::Reader& src) : src_(src) {}
  platform::Result<size_t> Read(uint8_t* buf, size_t n) override {
    if (n == 0) return {0, {}};
    if (pos_ == len_) {
      if (n >= kBufferSize) return src_.Read(buf, n);  // large reads bypass the buffer
      auto [got, err] = src_.Read(buf_, kBufferSize);
      if (got == 0) return {0, err};
      pos_ = 0;
      len_ = got;
    }
    size_t k = std::min(n, len_ - pos_);
    std::copy_n(buf_ + pos_, k, buf);
    pos_ += k;
    return {k, {}};
  }

 private:
  platform::Reader& src_;
  uint8_t buf_[kBufferSize];
  size_t pos_ = 0, len_ = 0;
};

// Collects writes in a fixed buffer and passes them on when it fills or on Flush.
class bufferedWriter final : public platform::Writer, public platform::Flusher {
 public:
  explicit bufferedWriter(platform::Writer& dst) : dst_(dst) {}
  platform::Result<size_t> Write(const uint8_t* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      if (len_ == 0 && n - done >= kBufferSize) {  // nothing buffered: write large runs through
        auto [w, err] = dst_.Write(buf + done, n - done);
        done += w;
        if (err) return {done, err};
        continue;
      }
      size_t k = std::min(n - done, kBufferSize - len_);
      std::copy_n(buf + done, k, buf_ + len_);
      len_ += k;
      done += k;
      if (len_ == kBufferSize) {
        if (auto err = Flush()) return {done - k, err};
      }
    }
    return {done, {}};
  }
  platform::Error Flush() override {
    if (len_ == 0) return {};
    auto [w, err] = dst_.Write(buf_, len_);
    len_ = 0;
    return err;
  }

 private:
  platform::Writer& dst_;
  uint8_t buf_[kBufferSize];
  size_t len_ = 0;
};

}  // namespace

platform::Result<LevelDat> Read(platform::Reader& r) {
  LevelDat ld;
  uint8_t h[8];
  if (auto [n, err] = platform::ReadFull(r, h, sizeof h); err) {
    return {{}, platform::Errorf("level.dat: read header: %w", err)};
  }
  ld.hdr.StorageVersion = int32_t(platform::LoadLE32(h));
  ld.hdr.FileLength = int32_t(platform::LoadLE32(h + 4));
  if (ld.hdr.FileLength < 0) {
    return {{}, platform::Errorf("level.dat: read data: negative payload length %d", ld.hdr.FileLength)};
  }
  // Grow with the bytes that arrive rather than trusting the header with an allocation.
  const size_t want = size_t(ld.hdr.FileLength);
  constexpr size_t kChunk = 1 << 16;
  while (ld.data.size() < want) {
    size_t have = ld.data.size();
    size_t step = std::min(kChunk, want - have);
    ld.data.resize(have + step);
    auto [n, err] = platform::ReadFull(r, reinterpret_cast<uint8_t*>(ld.data.data()) + have, step);
    if (err) {
      // Like a single ReadFull over the whole payload: EOF only when nothing arrived.
      if (err.Is(platform::ErrEOF) && have > 0) err = platform::ErrUnexpectedEOF;
      return {{}, platform::Errorf("level.dat: read data: %w", err)};
    }
  }
  return {std::move(ld), {}};
}

platform::Result<LevelDat> ReadFile(const std::string& path) {
  auto [f, err] = platform::OpenForRead(path);
  if (err) return {{}, platform::Errorf("level.dat: open file: %w", err)};
  bufferedReader br(f);
  auto res = Read(br);
  f.Close().Ignore();  // read-only: nothing is lost when close fails
  return res;
}

platform::Error LevelDat::Write(platform::Writer& w) const {
  uint8_t h[8];
  platform::PutLE32(h, uint32_t(hdr.StorageVersion));
  platform::PutLE32(h + 4, uint32_t(hdr.FileLength));
  if (auto [n, err] = w.Write(h, sizeof h); err) return platform::Errorf("level.dat: write header: %w", err);
  if (auto [n, err] = w.Write(reinterpret_cast<const uint8_t*>(data.data()), data.size()); err) {
    return platform::Errorf("level.dat: write data: %w", err);
  }
  return {};
}

platform::Error LevelDat::WriteFile(const std::string& path) const {
  // Rewriting in place would leave a truncated or empty level.dat after a crash or a full
  // disk, and the game cannot open a world without one.
  auto [f, err] = platform::ReplacementFile::Create(path, 0644);
  if (err) return platform::Errorf("level.dat: open file: %w", err);
  bufferedWriter bw(*f);
  if (auto werr = Write(bw)) return werr;
  // A small file lives wholly in the buffer until here: a failed flush is a failed write.
  if (auto ferr = bw.Flush()) return platform::Errorf("level.dat: flush file: %w", ferr);
  if (auto cerr = f->Commit()) return platform::Errorf("level.dat: replace file: %w", cerr);
  return {};
}

namespace {

struct fieldNameCollector {
  std::vector<std::string_view>& names;
  template <class F>
  void operator()(std::string_view name, const F&) {
    names.push_back(name);
  }
};

// True when key fills a field of Data: the filler matches a (lowered) key to a field's
// NBT name exactly or under simple case folding, and lowering ASCII letters does not
// change what a name folds to.
bool isFieldName(std::string_view key) {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    fieldNameCollector c{n};
    Data d;
    Data::nbtFields(d, c);
    return n;
  }();
  for (std::string_view n : names)
    if (platform::EqualFoldASCII(key, n)) return true;
  return false;
}

}  // namespace

platform::Error LevelDat::Marshal(const Data& src) {
  auto [bytes, err] = nbt::MarshalEncoding(src, nbt::littleEndian);
  if (err) return platform::Errorf("level.dat: encode nbt: %w", err);
  if (!src.Unknown.empty()) {
    // The record encodes as root header, fields, End; the kept entries encode as root
    // header, entries, End. Joining them puts the entries after the fields in one root.
    nbt::Compound extra;
    for (const auto& [name, value] : src.Unknown)
      if (!isFieldName(std::string_view(name))) extra.set(std::string_view(name), value);
    auto [tail, terr] = nbt::MarshalEncoding(extra, nbt::littleEndian);
    if (terr) return platform::Errorf("level.dat: encode nbt: %w", terr);
    constexpr size_t kRootHeader = 3;  // tag type, empty name's 2-byte length
    assert(bytes.size() > kRootHeader && bytes.back() == '\0' && tail.size() > kRootHeader);
    bytes.pop_back();
    bytes.append(tail, kRootHeader);
  }
  if (bytes.size() > size_t(INT32_MAX)) {
    return platform::Errorf("level.dat: encode nbt: payload of %d bytes does not fit the header", bytes.size());
  }
  data = std::move(bytes);
  hdr.StorageVersion = kStorageVersion;
  hdr.FileLength = int32_t(data.size());
  return {};
}

platform::Error LevelDat::Unmarshal(Data& dst) const {
  nbt::Compound root;
  if (auto err = nbt::UnmarshalEncoding(std::string_view(data), root, nbt::littleEndian)) {
    return platform::Errorf("level.dat: decode nbt: %w", err);
  }
  nbt::Compound unknown;
  for (const auto& [name, value] : root)
    if (!isFieldName(std::string_view(name))) unknown.entries().emplace_back(name, value);
  dst.Unknown = std::move(unknown);
  root = LowerMapKeyName(root);
  if (auto err = fillRecord(root, dst)) return platform::Errorf("unmarshal level.dat: %w", err);
  return {};
}

nbt::Compound LowerMapKeyName(const nbt::Compound& m) {
  nbt::Compound out;
  auto& entries = out.entries();
  std::unordered_map<std::string, size_t> index;  // lowered name -> position in entries
  index.reserve(m.size());
  for (const auto& [name, value] : m) {
    std::string lower = std::string(std::string_view(name));
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    nbt::Value v = value.is<nbt::Compound>() ? nbt::Value(LowerMapKeyName(*value.getIf<nbt::Compound>())) : value;
    auto [it, fresh] = index.try_emplace(lower, entries.size());
    if (fresh) {
      entries.emplace_back(std::move(lower), std::move(v));
    } else {
      entries[it->second].second = std::move(v);  // names equal but for case: the later wins
    }
  }
  return out;
}

}  // namespace world::leveldat
