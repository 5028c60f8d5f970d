// world/leveldat/leveldat.h — the world's level.dat file and its typed record `Data`.
//
// level.dat is an 8-byte header (storage version and payload length, both signed 32-bit
// little-endian) followed by one little-endian NBT compound, the world's settings. A
// `LevelDat` is that file in memory; `Unmarshal` fills a `Data` from its payload and
// `Marshal` makes a payload from a `Data`. The whole file is always rewritten from `Data`:
// its 120 fields in order, then the entries of the file that match no field, kept in
// `Data::Unknown` as they were read, so that settings written by other editions of the
// game survive a rewrite. `WriteFile` replaces the file atomically: after a crash or a
// failed write the old file or the new one is there, never a partial one.
//
// Example:
//   auto [ld, err] = world::leveldat::ReadFile(dir + "/level.dat");
//   if (err) return err;                          // "level.dat: open file: ..."
//   world::leveldat::Data d;
//   d.FillDefault();                              // what the game assumes for absent fields
//   if (auto uerr = ld.Unmarshal(d)) return uerr;
//   d.LastPlayed = platform::UnixNow();
//   world::leveldat::LevelDat out;
//   if (auto merr = out.Marshal(d)) return merr;
//   if (auto werr = out.WriteFile(dir + "/level.dat")) return werr;
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nbt/value.h"
#include "platform/error.h"
#include "platform/io.h"

namespace world::leveldat {

// The game version this system writes as: "1.21.120".
inline constexpr std::string_view kGameVersion = "1.21.120";

// The version text as a list of five or more Ints: the text split at each ".", two parts
// "0" appended, each part read as a decimal number (a part that does not read as a signed
// 32-bit number counts as 0). "1.21.120" gives 1, 21, 120, 0, 0.
std::vector<int32_t> versionList(std::string_view text);

// versionList(kGameVersion), built once when the program starts.
extern const std::vector<int32_t> minimumCompatibleClientVersion;

// The player abilities compound of level.dat ("abilities").
struct Abilities {
  bool AttackMobs{};
  bool AttackPlayers{};
  bool Build{};
  bool Mine{};
  bool DoorsAndSwitches{};
  float FlySpeed{};
  bool Flying{};
  bool InstantBuild{};
  bool Invulnerable{};
  bool Lightning{};
  bool MayFly{};
  bool OP{};
  bool OpenContainers{};
  int32_t PermissionsLevel{};
  int32_t PlayerPermissionsLevel{};
  bool Teleport{};
  float WalkSpeed{};
  float VerticalFlySpeed{};

  // Resets every field to the game's default.
  void FillDefault();

  // The fields in write order with their NBT names, for the codec and the map filler.
  template <class Self, class V>
  static void nbtFields(Self& self, V& v) {
    v("attackmobs", self.AttackMobs);
    v("attackplayers", self.AttackPlayers);
    v("build", self.Build);
    v("mine", self.Mine);
    v("doorsandswitches", self.DoorsAndSwitches);
    v("flySpeed", self.FlySpeed);
    v("flying", self.Flying);
    v("instabuild", self.InstantBuild);
    v("invulnerable", self.Invulnerable);
    v("lightning", self.Lightning);
    v("mayfly", self.MayFly);
    v("op", self.OP);
    v("opencontainers", self.OpenContainers);
    v("permissionsLevel", self.PermissionsLevel);
    v("playerPermissionsLevel", self.PlayerPermissionsLevel);
    v("teleport", self.Teleport);
    v("walkSpeed", self.WalkSpeed);
    v("verticalFlySpeed", self.VerticalFlySpeed);
  }

  friend bool operator==(const Abilities&, const Abilities&) = default;
};

// An open-ended compound of level.dat (experiment toggles, world policies): names to values.
using ValueMap = std::map<std::string, nbt::Value>;

// The settings compound of level.dat: 120 fields, written in declaration order, each under
// its NBT name (booleans as a Byte 1 or 0). A value-initialised Data is all zero.
struct Data {
  std::string BaseGameVersion{};
  std::string BiomeOverride{};
  bool ConfirmedPlatformLockedContent{};
  bool CenterMapsToOrigin{};
  bool CheatsEnabled{};
  int32_t DaylightCycle{};
  int32_t Difficulty{};
  int32_t EduOffer{};
  std::string FlatWorldLayers{};
  bool ForceGameType{};
  int32_t GameType{};
  int32_t Generator{};
  std::string InventoryVersion{};
  bool LANBroadcast{};
  bool LANBroadcastIntent{};
  int64_t LastPlayed{};
  std::string LevelName{};
  int32_t LimitedWorldOriginX{};
  int32_t LimitedWorldOriginY{};
  int32_t LimitedWorldOriginZ{};
  int32_t LimitedWorldDepth{};
  int32_t LimitedWorldWidth{};
  std::vector<int32_t> MinimumCompatibleClientVersion{};
  bool MultiPlayerGame{};
  bool MultiPlayerGameIntent{};
  int32_t NetherScale{};
  int32_t NetworkVersion{};
  int32_t Platform{};
  int32_t PlatformBroadcastIntent{};
  int64_t RandomSeed{};
  bool ShowTags{};
  bool SingleUseWorld{};
  int32_t SpawnX{};
  int32_t SpawnY{};
  int32_t SpawnZ{};
  bool SpawnV1Villagers{};
  int32_t StorageVersion{};
  int64_t Time{};
  bool XBLBroadcast{};
  int32_t XBLBroadcastIntent{};
  int32_t XBLBroadcastMode{};
  leveldat::Abilities Abilities{};
  bool BonusChestEnabled{};
  bool BonusChestSpawned{};
  bool CommandBlockOutput{};
  bool CommandBlocksEnabled{};
  bool CommandsEnabled{};
  int64_t CurrentTick{};
  bool DoDayLightCycle{};
  bool DoEntityDrops{};
  bool DoFireTick{};
  bool DoImmediateRespawn{};
  bool DoInsomnia{};
  bool DoMobLoot{};
  bool DoMobSpawning{};
  bool DoTileDrops{};
  bool DoWeatherCycle{};
  bool DrowningDamage{};
  bool EduLevel{};
  bool EducationFeaturesEnabled{};
  bool ExperimentalGamePlay{};
  bool FallDamage{};
  bool FireDamage{};
  int32_t FunctionCommandLimit{};
  bool HasBeenLoadedInCreative{};
  bool HasLockedBehaviourPack{};
  bool HasLockedResourcePack{};
  bool ImmutableWorld{};
  bool IsCreatedInEditor{};
  bool IsExportedFromEditor{};
  bool IsFromLockedTemplate{};
  bool IsFromWorldTemplate{};
  bool IsWorldTemplateOptionLocked{};
  bool KeepInventory{};
  std::vector<int32_t> LastOpenedWithVersion{};
  float LightningLevel{};
  int32_t LightningTime{};
  int32_t MaxCommandChainLength{};
  bool MobGriefing{};
  bool NaturalRegeneration{};
  std::string PRID{};
  bool PVP{};
  float RainLevel{};
  int32_t RainTime{};
  int32_t RandomTickSpeed{};
  bool RequiresCopiedPackRemovalCheck{};
  bool SendCommandFeedback{};
  int32_t ServerChunkTickRange{};
  bool ShowCoordinates{};
  bool ShowDeathMessages{};
  bool SpawnMobs{};
  int32_t SpawnRadius{};
  bool StartWithMapEnabled{};
  bool TexturePacksRequired{};
  bool TNTExplodes{};
  bool UseMSAGamerTagsOnly{};
  int64_t WorldStartCount{};
  ValueMap Experiments{};
  bool FreezeDamage{};
  ValueMap WorldPolicies{};
  int32_t WorldVersion{};
  bool RespawnBlocksExplode{};
  bool ShowBorderEffect{};
  int32_t PermissionsLevel{};
  int32_t PlayerPermissionsLevel{};
  bool IsRandomSeedAllowed{};
  bool DoLimitedCrafting{};
  int32_t EditorWorldType{};
  int32_t PlayersSleepingPercentage{};
  bool RecipesUnlock{};
  bool NaturalGeneration{};
  bool ProjectilesCanBreakBlocks{};
  bool ShowRecipeMessages{};
  bool IsHardcore{};
  bool ShowDaysPlayed{};
  bool TNTExplosionDropDecay{};
  bool HasUncompleteWorldFileOnDisk{};
  bool PlayerHasDied{};
  bool NeteaseEncryptFlag{};
  std::vector<std::vector<int64_t>> NeteaseStrongholdSelectedChunks{};

  // Not one of the fields: the entries of the file's compound whose names match no field
  // (without regard to case), under their original names, in file order, with their
  // original tags and values. Marshal writes them after the fields.
  nbt::Compound Unknown{};

  // Resets every field to the game's default: the values of a new world, and the values
  // the game reads for fields a file lacks (PlayersSleepingPercentage 100, RecipesUnlock,
  // ProjectilesCanBreakBlocks and ShowRecipeMessages true, ...), with `RandomSeed` set to
  // the current Unix time in seconds and both version lists set to
  // minimumCompatibleClientVersion. Unknown is emptied.
  void FillDefault();

  // The fields in write order with their NBT names, for the codec and the map filler.
  template <class Self, class V>
  static void nbtFields(Self& self, V& v) {
    v("baseGameVersion", self.BaseGameVersion);
    v("BiomeOverride", self.BiomeOverride);
    v("ConfirmedPlatformLockedContent", self.ConfirmedPlatformLockedContent);
    v("CenterMapsToOrigin", self.CenterMapsToOrigin);
    v("cheatsEnabled", self.CheatsEnabled);
    v("daylightCycle", self.DaylightCycle);
    v("Difficulty", self.Difficulty);
    v("eduOffer", self.EduOffer);
    v("FlatWorldLayers", self.FlatWorldLayers);
    v("ForceGameType", self.ForceGameType);
    v("GameType", self.GameType);
    v("Generator", self.Generator);
    v("InventoryVersion", self.InventoryVersion);
    v("LANBroadcast", self.LANBroadcast);
    v("LANBroadcastIntent", self.LANBroadcastIntent);
    v("LastPlayed", self.LastPlayed);
    v("LevelName", self.LevelName);
    v("LimitedWorldOriginX", self.LimitedWorldOriginX);
    v("LimitedWorldOriginY", self.LimitedWorldOriginY);
    v("LimitedWorldOriginZ", self.LimitedWorldOriginZ);
    v("limitedWorldDepth", self.LimitedWorldDepth);
    v("limitedWorldWidth", self.LimitedWorldWidth);
    v("MinimumCompatibleClientVersion", self.MinimumCompatibleClientVersion);
    v("MultiplayerGame", self.MultiPlayerGame);
    v("MultiplayerGameIntent", self.MultiPlayerGameIntent);
    v("NetherScale", self.NetherScale);
    v("NetworkVersion", self.NetworkVersion);
    v("Platform", self.Platform);
    v("PlatformBroadcastIntent", self.PlatformBroadcastIntent);
    v("RandomSeed", self.RandomSeed);
    v("showtags", self.ShowTags);
    v("isSingleUseWorld", self.SingleUseWorld);
    v("SpawnX", self.SpawnX);
    v("SpawnY", self.SpawnY);
    v("SpawnZ", self.SpawnZ);
    v("SpawnV1Villagers", self.SpawnV1Villagers);
    v("StorageVersion", self.StorageVersion);
    v("Time", self.Time);
    v("XBLBroadcast", self.XBLBroadcast);
    v("XBLBroadcastIntent", self.XBLBroadcastIntent);
    v("XBLBroadcastMode", self.XBLBroadcastMode);
    v("abilities", self.Abilities);
    v("bonusChestEnabled", self.BonusChestEnabled);
    v("bonusChestSpawned", self.BonusChestSpawned);
    v("commandblockoutput", self.CommandBlockOutput);
    v("commandblocksenabled", self.CommandBlocksEnabled);
    v("commandsEnabled", self.CommandsEnabled);
    v("currentTick", self.CurrentTick);
    v("dodaylightcycle", self.DoDayLightCycle);
    v("doentitydrops", self.DoEntityDrops);
    v("dofiretick", self.DoFireTick);
    v("doimmediaterespawn", self.DoImmediateRespawn);
    v("doinsomnia", self.DoInsomnia);
    v("domobloot", self.DoMobLoot);
    v("domobspawning", self.DoMobSpawning);
    v("dotiledrops", self.DoTileDrops);
    v("doweathercycle", self.DoWeatherCycle);
    v("drowningdamage", self.DrowningDamage);
    v("eduLevel", self.EduLevel);
    v("educationFeaturesEnabled", self.EducationFeaturesEnabled);
    v("experimentalgameplay", self.ExperimentalGamePlay);
    v("falldamage", self.FallDamage);
    v("firedamage", self.FireDamage);
    v("functioncommandlimit", self.FunctionCommandLimit);
    v("hasBeenLoadedInCreative", self.HasBeenLoadedInCreative);
    v("hasLockedBehaviorPack", self.HasLockedBehaviourPack);
    v("hasLockedResourcePack", self.HasLockedResourcePack);
    v("immutableWorld", self.ImmutableWorld);
    v("isCreatedInEditor", self.IsCreatedInEditor);
    v("isExportedFromEditor", self.IsExportedFromEditor);
    v("isFromLockedTemplate", self.IsFromLockedTemplate);
    v("isFromWorldTemplate", self.IsFromWorldTemplate);
    v("isWorldTemplateOptionLocked", self.IsWorldTemplateOptionLocked);
    v("keepinventory", self.KeepInventory);
    v("lastOpenedWithVersion", self.LastOpenedWithVersion);
    v("lightningLevel", self.LightningLevel);
    v("lightningTime", self.LightningTime);
    v("maxcommandchainlength", self.MaxCommandChainLength);
    v("mobgriefing", self.MobGriefing);
    v("naturalregeneration", self.NaturalRegeneration);
    v("prid", self.PRID);
    v("pvp", self.PVP);
    v("rainLevel", self.RainLevel);
    v("rainTime", self.RainTime);
    v("randomtickspeed", self.RandomTickSpeed);
    v("requiresCopiedPackRemovalCheck", self.RequiresCopiedPackRemovalCheck);
    v("sendcommandfeedback", self.SendCommandFeedback);
    v("serverChunkTickRange", self.ServerChunkTickRange);
    v("showcoordinates", self.ShowCoordinates);
    v("showdeathmessages", self.ShowDeathMessages);
    v("spawnMobs", self.SpawnMobs);
    v("spawnradius", self.SpawnRadius);
    v("startWithMapEnabled", self.StartWithMapEnabled);
    v("texturePacksRequired", self.TexturePacksRequired);
    v("tntexplodes", self.TNTExplodes);
    v("useMsaGamertagsOnly", self.UseMSAGamerTagsOnly);
    v("worldStartCount", self.WorldStartCount);
    v("experiments", self.Experiments);
    v("freezedamage", self.FreezeDamage);
    v("world_policies", self.WorldPolicies);
    v("WorldVersion", self.WorldVersion);
    v("respawnblocksexplode", self.RespawnBlocksExplode);
    v("showbordereffect", self.ShowBorderEffect);
    v("permissionsLevel", self.PermissionsLevel);
    v("playerPermissionsLevel", self.PlayerPermissionsLevel);
    v("isRandomSeedAllowed", self.IsRandomSeedAllowed);
    v("dolimitedcrafting", self.DoLimitedCrafting);
    v("editorWorldType", self.EditorWorldType);
    v("playerssleepingpercentage", self.PlayersSleepingPercentage);
    v("recipesunlock", self.RecipesUnlock);
    v("naturalgeneration", self.NaturalGeneration);
    v("projectilescanbreakblocks", self.ProjectilesCanBreakBlocks);
    v("showrecipemessages", self.ShowRecipeMessages);
    v("IsHardcore", self.IsHardcore);
    v("showdaysplayed", self.ShowDaysPlayed);
    v("tntexplosiondropdecay", self.TNTExplosionDropDecay);
    v("HasUncompleteWorldFileOnDisk", self.HasUncompleteWorldFileOnDisk);
    v("PlayerHasDied", self.PlayerHasDied);
    v("neteaseEncryptFlag", self.NeteaseEncryptFlag);
    v("neteaseStrongholdSelectedChunks", self.NeteaseStrongholdSelectedChunks);
  }

  friend bool operator==(const Data&, const Data&) = default;
};

// The 8-byte file header.
struct header {
  int32_t StorageVersion = 0;  // always 10 when written
  int32_t FileLength = 0;      // length of the payload that follows
};

// The storage version Marshal writes into the header.
inline constexpr int32_t kStorageVersion = 10;

// level.dat in memory: the header and the payload bytes.
struct LevelDat {
  header hdr;
  std::string data;

  // The header's storage version.
  int Ver() const { return hdr.StorageVersion; }

  // Fills dst from the payload. Keys are matched to the NBT names of Data (and of
  // Abilities inside "abilities") without regard to letter case; keys matching no field
  // are ignored; fields that no key matches keep their value. Values convert weakly:
  // numbers of any width into any number field (integers cut to the field's width,
  // fractions truncated toward zero; a NaN, an infinity or a number outside the signed
  // 64-bit range cannot fill an integer field), numbers into booleans (true when not 0)
  // and booleans into numbers (1 or 0), strings and numbers into each other through
  // their text (strings read as integers may carry a 0x, 0o or 0b prefix; "" reads as 0
  // or false), lists and arrays into list fields element by element, compounds into
  // Experiments and WorldPolicies entry by entry and into Abilities field by field.
  // dst.Unknown is replaced by the top-level entries that match no field, as they are in
  // the payload (names not lowered); a name that matches a field is never kept there.
  // Fails with "level.dat: decode nbt: %w" when the payload is not one NBT compound, and
  // with "unmarshal level.dat: %w" naming every field that could not be converted (the
  // fields that could are filled).
  [[nodiscard]] platform::Error Unmarshal(Data& dst) const;

  // Encodes src as the payload (root compound with an empty name, fields in declaration
  // order, then the entries of src.Unknown in their order, leaving out any whose name
  // matches a field) and sets the header to storage version 10 and the payload's length.
  // Fails with "level.dat: encode nbt: %w"; the LevelDat is unchanged then.
  [[nodiscard]] platform::Error Marshal(const Data& src);

  // Writes the header and the payload. Fails with "level.dat: write header: %w" or
  // "level.dat: write data: %w".
  [[nodiscard]] platform::Error Write(platform::Writer& w) const;

  // Replaces the file at path (see platform/replace_file.h): writes it through a 4096-byte
  // buffer to a temporary beside it, flushes that to stable storage and renames it over
  // path. A new file gets permission bits 0644, an existing one keeps its own. Fails with
  // "level.dat: open file: %w" when the temporary cannot be made, the errors of Write,
  // "level.dat: flush file: %w" when the buffered bytes cannot be written out, and
  // "level.dat: replace file: %w" when syncing, closing or renaming fails. Unless the
  // failure is the final flush of the folder, path keeps its old content on failure.
  [[nodiscard]] platform::Error WriteFile(const std::string& path) const;
};

// Reads the header and exactly FileLength payload bytes; bytes after the payload are not
// read. Fails with "level.dat: read header: %w" (EOF or unexpected EOF when the input is
// shorter than 8 bytes), "level.dat: read data: %w" (EOF when no payload byte arrived,
// unexpected EOF when some did), or "level.dat: read data: negative payload length %d".
// The payload buffer grows with the bytes that actually arrive, so a huge FileLength in a
// short file costs no memory.
platform::Result<LevelDat> Read(platform::Reader& r);

// Opens the file and reads it with Read through a 4096-byte buffer. Fails with
// "level.dat: open file: %w" or the errors of Read.
platform::Result<LevelDat> ReadFile(const std::string& path);

// A copy of m with every name in lower case (ASCII letters; other characters are kept as
// they are), and every Compound value lowered the same way. Lists are not looked into. Two
// names that differ only in case become one entry holding the later value.
nbt::Compound LowerMapKeyName(const nbt::Compound& m);

}  // namespace world::leveldat
