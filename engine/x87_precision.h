// The x87 unit's precision and rounding, set for the steps whose results are
// defined in extended precision.
//
// long double arithmetic on x86 runs on the x87 unit, whose control word
// decides how many significand bits each result keeps and how it rounds. The
// correction tables, the reading conversion and the three-decimal texts are
// defined with 64-bit significands rounded to nearest; a library loaded into
// the process (the board maker's DLL, a runtime built for 53-bit doubles) may
// leave the unit at 53 bits or another rounding, and every such result would
// silently change. A scope of this guard sets 64 bits and round-to-nearest and
// puts back what it found.
//
// The compiler does not know that the control word rules the x87 operations,
// and moves them across the instructions that set it unless the values tie
// them down: every input of the guarded arithmetic goes through pin() after
// the guard is made, and every result through pin() before it ends.
//
//   const ExtendedPrecisionScope extended;
//   return extended.pin(static_cast<double>(extended.pin(x) * 1000.0L));
#pragma once

#include <cstdint>

namespace quorin {

#if defined(__i386__) || defined(__x86_64__)

// The control word's precision field (bits 8-9: 11 is 64 bits) and rounding
// field (bits 10-11: 00 is to nearest).
inline constexpr std::uint16_t kX87PrecisionMask = 0x0300;
inline constexpr std::uint16_t kX87RoundingMask = 0x0C00;
inline constexpr std::uint16_t kX87Extended = 0x0300;  // 64 bits, to nearest

inline std::uint16_t x87ControlWord() {
  std::uint16_t word = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(word) : : "memory");
  return word;
}

inline void setX87ControlWord(std::uint16_t word) {
  __asm__ __volatile__("fldcw %0" : : "m"(word) : "memory");
}

class ExtendedPrecisionScope {
 public:
  ExtendedPrecisionScope() : saved_(x87ControlWord()) {
    const auto wanted = static_cast<std::uint16_t>(
        (saved_ & ~(kX87PrecisionMask | kX87RoundingMask)) | kX87Extended);
    // Loading the control word stalls the unit; most of the time it is right already.
    if (wanted != saved_) {
      setX87ControlWord(wanted);
      changed_ = true;
    }
  }
  ~ExtendedPrecisionScope() {
    if (changed_) setX87ControlWord(saved_);
  }
  ExtendedPrecisionScope(const ExtendedPrecisionScope&) = delete;
  ExtendedPrecisionScope& operator=(const ExtendedPrecisionScope&) = delete;

  // `value` as the compiler must take it to be: made here, in order with the
  // setting of the control word, and read here.
  template <typename T>
  T pin(T value) const {
    __asm__ __volatile__("" : "+m"(value) : : "memory");
    return value;
  }

 private:
  std::uint16_t saved_;
  bool changed_ = false;
};

#else

// Elsewhere long double has no mode of its own to guard.
class ExtendedPrecisionScope {
 public:
  ExtendedPrecisionScope() = default;
  ExtendedPrecisionScope(const ExtendedPrecisionScope&) = delete;
  ExtendedPrecisionScope& operator=(const ExtendedPrecisionScope&) = delete;
  template <typename T>
  T pin(T value) const {
    return value;
  }
};

#endif

}  // namespace quorin
