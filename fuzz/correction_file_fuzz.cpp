// The simulated target's correction file reader. Arbitrary bytes, and valid
// files with edits at chosen places: a file is read exactly when it is a
// correction file, and then every entry is the one its line spells.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engine/cal_table.h"
#include "fuzz/fuzz_support.h"
#include "sim/correction_file.h"

namespace {

using quorin::sim::kCorrectionFileSize;
using quorin::sim::kCorrectionLineSize;

using quorin::fuzz::require;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "$", four upper-case hexadecimal digits, CR, LF on every line.
bool isCorrectionFile(const std::string& bytes) {
  if (bytes.size() != kCorrectionFileSize) return false;
  for (std::size_t at = 0; at < bytes.size(); at += kCorrectionLineSize) {
    if (bytes[at] != '$' || bytes[at + 5] != '\r' || bytes[at + 6] != '\n') return false;
    for (std::size_t d = 1; d <= 4; ++d) {
      if (hexValue(bytes[at + d]) < 0) return false;
    }
  }
  return true;
}

void check(const std::string& bytes) {
  const auto table = quorin::sim::parseCorrectionFile(std::span(bytes.data(), bytes.size()));
  require(table.has_value() == isCorrectionFile(bytes));
  if (!table) return;
  for (std::size_t i = 0; i < table->size(); ++i) {
    const char* digits = bytes.data() + i * kCorrectionLineSize + 1;
    const int spelt = hexValue(digits[0]) << 12 | hexValue(digits[1]) << 8 |
                      hexValue(digits[2]) << 4 | hexValue(digits[3]);
    require((*table)[i] == spelt);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    check(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
  }
  // Edits of four bytes each on the identity file: the low two bits of the
  // first byte choose overwrite (0, 1), cut (2) or insert (3), the rest of the
  // first three bytes the place, the fourth the byte written.
  // The identity file as the engine writes one: the line through (4096, 4096)
  // and (61440, 61440) gives entry i for code i.
  static const std::string identity = [] {
    quorin::CalText text;
    quorin::FillCalDigits(text.bytes(), 4096, 61440);
    return std::string(text.bytes().data(), text.bytes().size());
  }();
  std::string file = identity;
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
        if (place < file.size()) file[place] = byte;
        break;
      case 2:
        file.resize(place);
        break;
      case 3:
        file.insert(place, 1, byte);
        break;
    }
  }
  check(file);
  return 0;
}
