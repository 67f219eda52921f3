#include "lib/http/basic_auth.hpp"

#include <array>
#include <memory>
#include <utility>

#include "lib/http/detail/request_state.hpp"

namespace http {
namespace {

constexpr std::array<signed char, 256> MakeDecodeTable() {
  std::array<signed char, 256> table{};
  for (auto& v : table) v = -1;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
  return table;
}

constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean += c;
  }
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    const bool last = i + 4 == clean.size();
    int values[4];
    int pads = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = clean[i + static_cast<std::size_t>(j)];
      if (c == '=') {
        // Padding only closes the last group, and only in its last two places.
        if (!last || j < 2) return std::nullopt;
        ++pads;
        values[j] = 0;
        continue;
      }
      if (pads > 0) return std::nullopt;
      values[j] = kDecode[static_cast<unsigned char>(c)];
      if (values[j] < 0) return std::nullopt;
    }
    const unsigned bits = (static_cast<unsigned>(values[0]) << 18) |
                          (static_cast<unsigned>(values[1]) << 12) |
                          (static_cast<unsigned>(values[2]) << 6) | static_cast<unsigned>(values[3]);
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (pads < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (pads < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header) {
  if (header.size() <= 6 || !EqualsIgnoreCase(header.substr(0, 5), "basic")) return std::nullopt;
  std::optional<std::string> decoded = DecodeBase64(header.substr(6));
  if (!decoded) return std::nullopt;
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // No branch on the bytes: the time depends only on the length.
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  volatile unsigned char result = difference;
  return result == 0;
}

Middleware BasicAuth(BasicAuthUsers users) {
  auto table = std::make_shared<const BasicAuthUsers>(std::move(users));
  return [table](RequestContext& ctx) -> error::Result<Flow> {
    if (auto credentials = ParseBasicAuthorization(ctx.Header("Authorization"))) {
      auto found = table->find(credentials->user);
      if (found != table->end() && ConstantTimeEquals(credentials->password, found->second)) {
        ctx.SetLocal("username", credentials->user);
        return Flow::Next;
      }
    }
    ctx.SetHeader("WWW-Authenticate", "basic realm=Restricted");
    ctx.SetStatus(401);
    ctx.SetBody("Unauthorized");
    return Flow::Stop;
  };
}

}  // namespace http
