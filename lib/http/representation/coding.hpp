// Content codings the server can send, and the one-shot compressors behind them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"

namespace http::representation {

enum class Coding : std::uint8_t { Identity, Gzip, Brotli, Zstd };

inline constexpr std::array<Coding, 3> kCompressions = {Coding::Brotli, Coding::Zstd, Coding::Gzip};

// The token of Accept-Encoding and Content-Encoding: "identity", "gzip", "br", "zstd".
std::string_view CodingName(Coding coding) noexcept;

// `input` compressed whole with `coding` (gzip: zlib, br: libbrotli, zstd:
// libzstd) at the levels chosen for bodies made once and sent many times
// (coding.cpp says which and why). Identity returns the input. Fails only when
// the library does (out of memory). Safe from any thread.
error::Result<std::string> Compress(Coding coding, std::string_view input);

}  // namespace http::representation
