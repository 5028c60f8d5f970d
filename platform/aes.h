// platform/aes.h — AES-128 in ECB mode with PKCS#7 padding, the cipher of the world store's
// optional value encryption, over OpenSSL's EVP interface (on Windows over the system's
// BCrypt interface).
//
// ECB enciphers each 16-byte block on its own; PKCS#7 pads the plaintext with 1 to 16 bytes
// that each hold the number of bytes added, so a plaintext whose length is a multiple of 16
// gains a whole block. Decryption treats its input as hostile: a length that is not a
// multiple of 16 or a padding that is not well formed is an error, never a crash.
//
// The key is used as given and never copied into an error text or anywhere else outside
// the cipher context, which the library wipes when it is freed.
//
// Example:
//   auto [sealed, err] = platform::AES128ECBEncrypt(key, "hello");   // 16 bytes
//   auto [plain, derr] = platform::AES128ECBDecrypt(key, sealed);    // "hello"
//   if (derr.Is(platform::ErrAESPadding)) ...                         // damaged value
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The key and block size of AES-128.
inline constexpr size_t kAESKeySize = 16;
inline constexpr size_t kAESBlockSize = 16;

// "aes: key must be 16 bytes".
extern const Error ErrAESKeySize;
// "aes: ciphertext is not a multiple of the block size" (an empty one included: PKCS#7
// always leaves at least one block).
extern const Error ErrAESBlockSize;
// "aes: invalid padding": the last block does not end in a valid PKCS#7 padding.
extern const Error ErrAESPadding;

// plain enciphered under key and padded with PKCS#7: ((len/16)+1)*16 bytes. Fails with
// ErrAESKeySize, or with "aes: <step>: <library reason>" when the library fails.
Result<std::string> AES128ECBEncrypt(std::string_view key, std::string_view plain);

// The plaintext of sealed, with its padding removed. Fails with ErrAESKeySize,
// ErrAESBlockSize, ErrAESPadding, or "aes: <step>: <library reason>".
Result<std::string> AES128ECBDecrypt(std::string_view key, std::string_view sealed);

// Overwrites the bytes of a key held in memory with zeros, in a way the compiler may not
// drop as a dead store; for holders of a key that are about to release it.
void WipeKey(std::string& key);

}  // namespace platform
