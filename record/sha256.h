// SHA-256 (FIPS 180-4), for the fingerprints of the files a record keeps: a
// restore uploads a table only when its bytes are the ones the record saw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorin::record {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  // Any number of calls, of any length; the digest is that of the bytes in order.
  void update(std::string_view bytes);
  // The digest of everything given so far; the object is spent afterwards.
  Digest finish();

 private:
  void compressBlock(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t blockUsed_ = 0;
  std::uint64_t totalBytes_ = 0;
};

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string sha256Hex(std::string_view bytes);
std::string toHex(const Sha256::Digest& digest);

}  // namespace quorin::record
