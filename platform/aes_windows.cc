// platform/aes_windows.cc — AES-128-ECB with PKCS#7 on Windows, over the system's own
// cryptography API (BCrypt), so the Windows program carries no cipher library of its own.
//
// The cipher runs without BCrypt's padding option: the padding is added and, on the way
// back, checked here, so that a hostile final block is refused by one rule (pad length 1 to
// 16, every pad byte holding it) whatever the system's version does with it.
#ifdef _WIN32

#include "platform/aes.h"
#include "platform/format.h"
#include "platform/win32.h"

#include <bcrypt.h>

#include <climits>

namespace platform {

const Error ErrAESKeySize = NewError("aes: key must be 16 bytes");
const Error ErrAESBlockSize = NewError("aes: ciphertext is not a multiple of the block size");
const Error ErrAESPadding = NewError("aes: invalid padding");

namespace {

Error statusError(const char* step, NTSTATUS st) { return Errorf("aes: %s: status %#x", step, uint32_t(st)); }

// An AES key in ECB mode; the key object is destroyed (and wiped by the system) on scope exit.
class ecbKey {
 public:
  ~ecbKey() {
    if (key_) ::BCryptDestroyKey(key_);
    if (alg_) ::BCryptCloseAlgorithmProvider(alg_, 0);
  }

  Error open(std::string_view key) {
    NTSTATUS st = ::BCryptOpenAlgorithmProvider(&alg_, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(st)) return statusError("open provider", st);
    st = ::BCryptSetProperty(alg_, BCRYPT_CHAINING_MODE, (PUCHAR)BCRYPT_CHAIN_MODE_ECB,
                             ULONG(sizeof(BCRYPT_CHAIN_MODE_ECB)), 0);
    if (!BCRYPT_SUCCESS(st)) return statusError("set mode", st);
    st = ::BCryptGenerateSymmetricKey(alg_, &key_, nullptr, 0, (PUCHAR)key.data(), ULONG(key.size()), 0);
    if (!BCRYPT_SUCCESS(st)) return statusError("key", st);
    return Error();
  }

  // Enciphers or deciphers n bytes (a multiple of the block size) of buf in place.
  Error run(bool encrypt, uint8_t* buf, size_t n) {
    ULONG got = 0;
    NTSTATUS st = encrypt ? ::BCryptEncrypt(key_, buf, ULONG(n), nullptr, nullptr, 0, buf, ULONG(n), &got, 0)
                          : ::BCryptDecrypt(key_, buf, ULONG(n), nullptr, nullptr, 0, buf, ULONG(n), &got, 0);
    if (!BCRYPT_SUCCESS(st)) return statusError(encrypt ? "encrypt" : "decrypt", st);
    if (got != n) return Errorf("aes: %s: %d of %d bytes", encrypt ? "encrypt" : "decrypt", got, n);
    return Error();
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

}  // namespace

Result<std::string> AES128ECBEncrypt(std::string_view key, std::string_view plain) {
  if (key.size() != kAESKeySize) return {"", ErrAESKeySize};
  if (plain.size() > size_t(INT_MAX) - kAESBlockSize) {
    return {"", Errorf("aes: input of %d bytes is too long", plain.size())};
  }
  size_t pad = kAESBlockSize - plain.size() % kAESBlockSize;
  std::string out(plain);
  out.append(pad, char(pad));
  ecbKey k;
  if (Error err = k.open(key)) return {"", err};
  if (Error err = k.run(true, reinterpret_cast<uint8_t*>(out.data()), out.size())) return {"", err};
  return {std::move(out), {}};
}

Result<std::string> AES128ECBDecrypt(std::string_view key, std::string_view sealed) {
  if (key.size() != kAESKeySize) return {"", ErrAESKeySize};
  if (sealed.empty() || sealed.size() % kAESBlockSize != 0) return {"", ErrAESBlockSize};
  if (sealed.size() > size_t(INT_MAX)) return {"", Errorf("aes: input of %d bytes is too long", sealed.size())};
  std::string out(sealed);
  ecbKey k;
  if (Error err = k.open(key)) return {"", err};
  if (Error err = k.run(false, reinterpret_cast<uint8_t*>(out.data()), out.size())) return {"", err};
  size_t pad = uint8_t(out.back());
  if (pad < 1 || pad > kAESBlockSize) return {"", ErrAESPadding};
  for (size_t i = out.size() - pad; i < out.size(); i++)
    if (uint8_t(out[i]) != pad) return {"", ErrAESPadding};
  out.resize(out.size() - pad);
  return {std::move(out), {}};
}

void WipeKey(std::string& key) {
  if (!key.empty()) ::SecureZeroMemory(key.data(), key.size());
}

}  // namespace platform

#endif  // _WIN32
