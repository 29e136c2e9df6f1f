#include "record_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(ZEL_PLAIN_SCAN)
#define ZEL_X86_SCANS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zel {
#ifdef __SIZEOF_INT128__
namespace {

// Bit i stands for byte i of a record's window.
__extension__ typedef unsigned __int128 ByteMask;

// The bytes that are so, of 64 bytes (or 32, in the low bits).
struct ByteMarks {
  std::uint64_t commas = 0;
  std::uint64_t controls = 0;  // below 20h
  std::uint64_t quotes = 0;
};

// Bits that are runs of `run` starting at `starts` and every `run` bit after them, up to the
// first bit that is not in `run`; and that first bit, where a run ends. Done by a carry
// through each run: adding a run's first bit clears it and sets the bit after it.
template <class Mask>
[[gnu::always_inline]] inline Mask first_after_runs(Mask run, Mask starts) {
  return ((run + (starts & run)) & ~run) | (starts & ~run);
}

// Each bit is the parity of the bits up to it, itself included: between each odd and the
// next even bit of `mask`, the bits are set.
template <class Marker, class Mask>
[[gnu::always_inline]] inline Mask running_parity(Mask mask) {
  if constexpr (sizeof(Mask) == 8) {
    return Marker::running_parity(mask);
  } else {
    std::uint64_t low = Marker::running_parity(static_cast<std::uint64_t>(mask));
    std::uint64_t high = Marker::running_parity(static_cast<std::uint64_t>(mask >> 64)) ^ (0 - (low >> 63));
    return low | Mask{high} << 64;
  }
}

// The quotes of a line's items are as usual items have them: a quoted item's first byte but
// blanks is a quote, and the next quote closes it before its end; after that, only blanks
// come before the end.
template <class Marker, class Mask, class Blanks>
[[gnu::always_inline]] inline bool quotes_are_usual(Mask quotes, Mask starts, Mask ends, Blanks marked_blanks) {
  // Mostly a quoted item's quotes are its first and last bytes. Where every even quote is an
  // item's last byte and no item ends between an odd quote and the next, an item whose first
  // byte but blanks is a quote holds one more, its last; a quote anywhere else is in an
  // unquoted item, which keeps it.
  Mask quoted = running_parity<Marker>(quotes);
  if ((quotes & ~quoted & ~(ends >> 1)) == 0 && (quoted & ends) == 0) return true;
  Mask blanks = marked_blanks();
  Mask openings = first_after_runs(blanks, starts) & quotes;
  Mask closings = first_after_runs(~(quotes | ends), openings << 1);
  return (closings & ~quotes) == 0 && (first_after_runs(blanks, closings << 1) & ~ends) == 0;
}

// The line holds `count` usual items, checked by whole masks, each with a bit for every
// byte: of 64 bits where the line lies in the window's first half, else of 128: the window's
// commas and quotes, `line` for the bytes before the CR and `cr` for the CR.
template <class Marker, class Mask>
[[gnu::always_inline]] inline bool line_is_usual(const char* from, Mask window_commas, Mask window_quotes, Mask line,
                                                 Mask cr, std::size_t count, UsualRecord& found) {
  // The items' ends: the commas, one fewer than the items, then the CR.
  Mask commas = window_commas & line;
  std::size_t commas_in_line;
  if constexpr (sizeof(Mask) > 8)
    commas_in_line = static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(commas)) +
                                              std::popcount(static_cast<std::uint64_t>(commas >> 64)));
  else
    commas_in_line = static_cast<std::size_t>(std::popcount(commas));
  if (commas_in_line + 1 != count) return false;
  found.commas[0] = static_cast<std::uint64_t>(commas);
  found.commas[1] = sizeof(Mask) > 8 ? static_cast<std::uint64_t>(commas >> 64) : 0;
  Mask quotes = window_quotes & line;
  auto blanks = [from] {
    Mask blanks = Marker::blanks(from);
    if constexpr (sizeof(Mask) > 8) blanks |= Mask{Marker::blanks(from + 64)} << 64;
    return blanks;
  };
  return quotes == 0 || quotes_are_usual<Marker>(quotes, (1 | commas << 1) & line, commas | cr, blanks);
}

// The marks of the window at `from`, its second 64 bytes only where the line runs on into
// them, and the line's items. The line's CR is its first control byte: the bits before it
// are those below its bit.
template <class Marker>
[[gnu::always_inline]] inline bool scan_record(const char* from, std::size_t count, UsualRecord& found) {
  ByteMarks low = Marker::template marks<64>(from);
  unsigned line_end;
  if (std::uint64_t controls = low.controls; controls != 0) {
    line_end = static_cast<unsigned>(std::countr_zero(controls));
    if (from[line_end] != '\r' || from[line_end + 1] != '\n' ||
        !line_is_usual<Marker>(from, low.commas, low.quotes, (controls - 1) & ~controls, controls & (0 - controls),
                               count, found))
      return false;
  } else {
    // 32 bytes at a time, as most lines that run on end in the first 32.
    ByteMarks high = Marker::template marks<32>(from + 64);
    if (high.controls == 0) {
      ByteMarks rest = Marker::template marks<32>(from + 96);
      high = {high.commas | rest.commas << 32, rest.controls << 32, high.quotes | rest.quotes << 32};
    }
    controls = high.controls;
    if (controls == 0) return false;
    line_end = 64 + static_cast<unsigned>(std::countr_zero(controls));
    if (line_end + 2 > kRecordWindow || from[line_end] != '\r' || from[line_end + 1] != '\n') return false;
    ByteMask line = ByteMask{(controls - 1) & ~controls} << 64 | ~std::uint64_t{0};
    if (!line_is_usual<Marker>(from, low.commas | ByteMask{high.commas} << 64, low.quotes | ByteMask{high.quotes} << 64,
                               line, ByteMask{controls & (0 - controls)} << 64, count, found))
      return false;
  }
  found.from = from;
  found.span = line_end + 2;
  found.size = count;
  return true;
}

// The records one after another, up to `most`.
template <class Marker>
[[gnu::always_inline]] inline std::size_t scan_records(const char* from, std::size_t count, UsualRecord* found,
                                                       std::size_t most) {
  std::size_t got = 0;
  if (count == 0 || count > UsualRecord::kMostItems) return got;
  for (; got < most && scan_record<Marker>(from, count, found[got]); ++got) from += found[got].span;
  return got;
}

// A marker gives the marks of 64 bytes or of 32 (in the low bits), their blanks, and the
// running parity of a mask.
struct PlainMarker {
  template <unsigned kBytes>
  static ByteMarks marks(const char* from) {
    ByteMarks marks;
    for (unsigned i = 0; i < kBytes; ++i) {
      auto byte = static_cast<unsigned char>(from[i]);
      marks.commas |= std::uint64_t{byte == ','} << i;
      marks.controls |= std::uint64_t{byte < 0x20} << i;
      marks.quotes |= std::uint64_t{byte == '"'} << i;
    }
    return marks;
  }
  static std::uint64_t blanks(const char* from) {
    std::uint64_t blanks = 0;
    for (unsigned i = 0; i < 64; ++i) blanks |= std::uint64_t{from[i] == ' '} << i;
    return blanks;
  }
  static std::uint64_t running_parity(std::uint64_t mask) {
    for (unsigned shift = 1; shift < 64; shift *= 2) mask ^= mask << shift;
    return mask;
  }
};

std::size_t scan_plain(const char* from, std::size_t count, UsualRecord* found, std::size_t most) {
  return scan_records<PlainMarker>(from, count, found, most);
}

#ifdef ZEL_X86_SCANS
struct Sse2Marker {
  template <unsigned kBytes>
  static ByteMarks marks(const char* from) {
    const __m128i commas = _mm_set1_epi8(','), quotes = _mm_set1_epi8('"');
    const __m128i highest_control = _mm_set1_epi8(0x1F);
    ByteMarks marks;
    for (unsigned i = 0; i < kBytes; i += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      auto mark = [&](__m128i found) { return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(found))} << i; };
      marks.commas |= mark(_mm_cmpeq_epi8(bytes, commas));
      marks.controls |= mark(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highest_control), bytes));
      marks.quotes |= mark(_mm_cmpeq_epi8(bytes, quotes));
    }
    return marks;
  }
  static std::uint64_t blanks(const char* from) { return PlainMarker::blanks(from); }
  static std::uint64_t running_parity(std::uint64_t mask) { return PlainMarker::running_parity(mask); }
};

std::size_t scan_sse2(const char* from, std::size_t count, UsualRecord* found, std::size_t most) {
  return scan_records<Sse2Marker>(from, count, found, most);
}

#define ZEL_AVX2_TARGET gnu::target("avx2,bmi,bmi2,popcnt,pclmul")
struct Avx2Marker {
  template <unsigned kBytes>
  [[ZEL_AVX2_TARGET]] static ByteMarks marks(const char* from) {
    const __m256i commas = _mm256_set1_epi8(','), quotes = _mm256_set1_epi8('"');
    const __m256i highest_control = _mm256_set1_epi8(0x1F);
    __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    if constexpr (kBytes == 32)
      return {mark(_mm256_cmpeq_epi8(first, commas)), mark(control(first, highest_control)),
              mark(_mm256_cmpeq_epi8(first, quotes))};
    __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    return {mark(_mm256_cmpeq_epi8(first, commas), _mm256_cmpeq_epi8(second, commas)),
            mark(control(first, highest_control), control(second, highest_control)),
            mark(_mm256_cmpeq_epi8(first, quotes), _mm256_cmpeq_epi8(second, quotes))};
  }
  static std::uint64_t blanks(const char* from) { return PlainMarker::blanks(from); }
  // A carry-less product with all ones: on an all-quoted log 2 to 5% quicker than the shifts
  // (interleaved runs), and 8% fewer instructions.
  [[ZEL_AVX2_TARGET]] static std::uint64_t running_parity(std::uint64_t mask) {
    __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(mask)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
  }
  [[ZEL_AVX2_TARGET]] static __m256i control(__m256i bytes, __m256i highest_control) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, highest_control), bytes);
  }
  [[ZEL_AVX2_TARGET]] static std::uint64_t mark(__m256i bytes) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
  }
  [[ZEL_AVX2_TARGET]] static std::uint64_t mark(__m256i first, __m256i second) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(first))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(second))} << 32;
  }
};

[[ZEL_AVX2_TARGET]] std::size_t scan_avx2(const char* from, std::size_t count, UsualRecord* found,
                                           std::size_t most) {
  return scan_records<Avx2Marker>(from, count, found, most);
}

[[gnu::target("xsave")]] std::uint64_t enabled_register_state() { return _xgetbv(0); }

// Asked of two cpuid leaves only: under a hypervisor each cpuid is a trip out of the
// machine, as long as thousands of instructions, and the compiler's own table of features
// (__builtin_cpu_supports) asks many of them at every start. AVX2 needs the system to save
// the vector registers too (XMM and YMM state).
bool has_avx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if (!(ecx & bit_POPCNT) || !(ecx & bit_PCLMUL) || !(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) return false;
  if ((enabled_register_state() & 6) != 6) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_AVX2) && (ebx & bit_BMI) && (ebx & bit_BMI2);
}
#endif

std::vector<RecordScanner> scanners_here() {
  std::vector<RecordScanner> scanners{{"plain", scan_plain}};
#ifdef ZEL_X86_SCANS
  scanners.push_back({"sse2", scan_sse2});
  if (has_avx2()) scanners.push_back({"avx2", scan_avx2});
#endif
  return scanners;
}

}  // namespace
#endif

bool without_controls(const char* from, std::size_t size) {
#ifdef __SIZEOF_INT128__
#ifdef ZEL_X86_SCANS
  using Marker = Sse2Marker;
#else
  using Marker = PlainMarker;
#endif
  std::uint64_t low = size >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
  std::uint64_t high = size > 64 ? (std::uint64_t{1} << (size - 64)) - 1 : 0;
  return ((Marker::marks<64>(from).controls & low) | (Marker::marks<64>(from + 64).controls & high)) == 0;
#else
  return std::none_of(from, from + size, [](char byte) { return static_cast<unsigned char>(byte) < 0x20; });
#endif
}

std::span<const RecordScanner> record_scanners() {
#ifdef __SIZEOF_INT128__
  static const std::vector<RecordScanner> scanners = scanners_here();
  return scanners;
#else
  return {};
#endif
}

RecordScan reading_scanner() {
#if defined(__SIZEOF_INT128__) && defined(ZEL_X86_SCANS)
  return record_scanners().back().scan;
#else
  return nullptr;
#endif
}

}  // namespace zel
