// platform/aes.cc — AES-128-ECB with PKCS#7 over OpenSSL's EVP interface.
//
// EVP applies and checks the padding itself; its check of the final block is the one the
// decryption relies on (the pad length must be 1 to 16 and every pad byte must hold it).
// On Windows the cipher is the system's own (aes_windows.cc).
#ifndef _WIN32

#include "platform/aes.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "platform/format.h"

namespace platform {

const Error ErrAESKeySize = NewError("aes: key must be 16 bytes");
const Error ErrAESBlockSize = NewError("aes: ciphertext is not a multiple of the block size");
const Error ErrAESPadding = NewError("aes: invalid padding");

namespace {

struct ctxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using ctxPtr = std::unique_ptr<EVP_CIPHER_CTX, ctxFree>;

// "aes: <step>: <the library's reason>", with OpenSSL's error queue emptied so that a later
// call does not report a stale reason.
Error libraryError(const char* step) {
  unsigned long code = ERR_get_error();
  char reason[256] = "unknown reason";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  return Errorf("aes: %s: %s", step, reason);
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Runs one whole encryption or decryption of in. A failing final step of a decryption is
// reported as a bad padding: that is the only way a whole-block input can fail there.
Result<std::string> run(bool encrypt, std::string_view key, std::string_view in) {
  if (key.size() != kAESKeySize) return {"", ErrAESKeySize};
  if (in.size() > size_t(INT_MAX) - kAESBlockSize) return {"", Errorf("aes: input of %d bytes is too long", in.size())};
  ctxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return {"", libraryError("new context")};
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, bytes(key), nullptr, encrypt ? 1 : 0) != 1) {
    return {"", libraryError("init")};
  }
  // Padding is on by default; said here because the format depends on it.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
  std::string out(in.size() + kAESBlockSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), o, &n, bytes(in), int(in.size())) != 1) return {"", libraryError("update")};
  if (EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1) {
    if (!encrypt) {
      ERR_clear_error();
      return {"", ErrAESPadding};
    }
    return {"", libraryError("final")};
  }
  out.resize(size_t(n) + size_t(tail));
  return {std::move(out), {}};
}

}  // namespace

Result<std::string> AES128ECBEncrypt(std::string_view key, std::string_view plain) {
  return run(true, key, plain);
}

Result<std::string> AES128ECBDecrypt(std::string_view key, std::string_view sealed) {
  if (key.size() != kAESKeySize) return {"", ErrAESKeySize};
  if (sealed.empty() || sealed.size() % kAESBlockSize != 0) return {"", ErrAESBlockSize};
  return run(false, key, sealed);
}

void WipeKey(std::string& key) {
  if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
}

}  // namespace platform

#endif  // _WIN32
