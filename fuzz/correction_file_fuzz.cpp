// The simulated target's correction file reader. Arbitrary bytes, and valid
// files with edits at chosen places: a file is read exactly when it is a
// correction file, and what is read writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engine/tests/scratch_dir.h"
#include "sim/correction_file.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool isUpperHexDigit(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

const std::string& identityFile() {
  static const std::string text = quorin::testing::calFileText([](unsigned i) { return i; });
  return text;
}

// The table read from `bytes`, which must write back to exactly `bytes`.
bool readsBack(const std::string& bytes) {
  const auto table = quorin::sim::parseCorrectionFile(std::span(bytes.data(), bytes.size()));
  if (table) {
    require(quorin::testing::calFileText([&](unsigned i) { return (*table)[i]; }) == bytes);
  }
  return table.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    readsBack(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
  }
  // Edits of four bytes each on a valid file: the low two bits of the first
  // byte choose overwrite (0, 1), cut (2) or insert (3), the rest of the first
  // three bytes the place, the fourth the byte written.
  std::string file = identityFile();
  bool valid = true;
  for (std::size_t at = 1; at + 4 <= size; at += 4) {
    const std::uint8_t* edit = data + at;
    const std::size_t place =
        (static_cast<std::size_t>(edit[0] >> 2) | static_cast<std::size_t>(edit[1]) << 6 |
         static_cast<std::size_t>(edit[2]) << 14) %
        (file.size() + 1);
    const char byte = static_cast<char>(edit[3]);
    switch (edit[0] & 3) {
      case 0:
      case 1:
        if (place == file.size()) break;
        if (file[place] != byte) {
          const std::size_t column = place % quorin::sim::kCorrectionLineSize;
          const bool digit = column >= 1 && column <= 4;
          // Another upper-case digit in a digit's place is still a correction file.
          if (!(valid && digit && isUpperHexDigit(edit[3]))) valid = false;
          file[place] = byte;
        }
        break;
      case 2:
        if (place < file.size()) valid = false;
        file.resize(place);
        break;
      case 3:
        file.insert(place, 1, byte);
        valid = false;
        break;
    }
  }
  require(readsBack(file) == valid);
  return 0;
}
