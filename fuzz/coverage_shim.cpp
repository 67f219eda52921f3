// Feeds g++'s -fsanitize-coverage=trace-pc callbacks to libFuzzer. GCC calls
// __sanitizer_cov_trace_pc() at the start of every basic block but has no
// inline counters of its own, so this file keeps a table of 8-bit counters
// indexed by a hash of the edge (the previous block and this one, as AFL
// does) and registers it with libFuzzer, together with a table of the PCs
// first seen in each slot so that libFuzzer can count covered slots. The
// trace-cmp callbacks (__sanitizer_cov_trace_cmp*, _switch) are libFuzzer's
// own; only the floating-point ones, which libFuzzer lacks, are no-ops here.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);
}

namespace {

// A power of two. Large enough that the biggest target (Beast, Asio and the
// whole blog) sees few collisions, small enough that libFuzzer's scan of the
// table after every input stays cheap.
constexpr std::size_t kSlots = std::size_t{1} << 18;

alignas(64) std::uint8_t counters[kSlots];
// libFuzzer's PC table: pairs of (PC, flags), one pair per counter.
alignas(64) std::uintptr_t pcs[kSlots * 2];

thread_local std::uintptr_t previousBlock = 0;

__attribute__((no_sanitize_coverage, always_inline)) inline std::uintptr_t Mix(std::uintptr_t pc) {
  pc ^= pc >> 17;
  pc *= 0xed5ad4bbu;
  pc ^= pc >> 11;
  return pc;
}

__attribute__((constructor, no_sanitize_coverage)) void RegisterCounters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(pcs, pcs + kSlots * 2);
}

}  // namespace

extern "C" {

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
  const std::uintptr_t block = Mix(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  const std::size_t slot = (block ^ previousBlock) & (kSlots - 1);
  previousBlock = block >> 1;
  // Saturating, so a hot loop does not wrap back to "not covered".
  if (counters[slot] != 0xFF) ++counters[slot];
  if (pcs[slot * 2] == 0)
    pcs[slot * 2] = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"
