// Fuzzes the Authorization header of the admin area: the Base64 decoder
// against a plain reference decoder, the header parser's promises, and the
// middleware step, which must let through exactly the one right credential.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "lib/http/basic_auth.hpp"
#include "lib/http/detail/request_state.hpp"
#include "lib/http/testing.hpp"

namespace {

using fuzzing::Check;

constexpr std::string_view kUser = "admin";
constexpr std::string_view kPassword = "s3cr:et";
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The same contract written the obvious way: CR and LF dropped, groups of
// four, "=" only in the last two places of the last group.
std::optional<std::string> ReferenceDecode(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '\r' && c != '\n') clean += c;
  }
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t group = 0; group < clean.size(); group += 4) {
    const std::string_view four = std::string_view(clean).substr(group, 4);
    const bool last = group + 4 == clean.size();
    std::size_t pads = 0;
    if (last && four[3] == '=') pads = four[2] == '=' ? 2 : 1;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      std::size_t value = 0;
      if (i < 4 - pads) {
        value = kAlphabet.find(four[i]);
        if (value == std::string_view::npos) return std::nullopt;
      }
      bits = bits << 6 | static_cast<std::uint32_t>(value);
    }
    const char bytes[3] = {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                           static_cast<char>(bits)};
    out.append(bytes, 3 - pads);
  }
  return out;
}

std::string Encode(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t bits = 0;
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    for (std::size_t j = 0; j < 3; ++j) {
      bits = bits << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out += j <= n ? kAlphabet[(bits >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return out;
}

bool StartsWithBasic(std::string_view header) {
  return header.size() > 6 && http::EqualsIgnoreCase(header.substr(0, 5), "basic");
}

int RunStep(std::string_view header, std::string* username) {
  http::testing::FakeExchange exchange(http::Method::Get, "/admin",
                                       {{"Authorization", std::string(header)}});
  // Every input comes from the same address; the throttle is not what is fuzzed here.
  static const http::Middleware step =
      http::BasicAuth({{std::string(kUser), std::string(kPassword)}},
                      {.maxFailures = std::numeric_limits<std::size_t>::max()});
  const auto flow = step(exchange.Context());
  Check(flow.has_value(), "the basic-auth step never fails");
  if (*flow == http::Flow::Next) {
    *username = std::string(exchange.Local("username"));
    return 0;
  }
  Check(exchange.Status() == 401, "a refused request gets 401");
  Check(exchange.Header("WWW-Authenticate") == "basic realm=Restricted", "the challenge is sent");
  Check(exchange.Body() == "Unauthorized", "the refusal body");
  return 401;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The decoder agrees with the reference on every text.
  const std::optional<std::string> decoded = http::DecodeBase64(input);
  Check(decoded == ReferenceDecode(input), "DecodeBase64 agrees with the reference decoder");

  // The header parser: a credential only from a "basic" header whose rest decodes to user:password.
  const std::optional<http::BasicCredentials> parsed = http::ParseBasicAuthorization(input);
  if (parsed) {
    Check(StartsWithBasic(input), "credentials only from a header that begins with basic");
    Check(parsed->user.find(':') == std::string::npos, "the user name ends at the first colon");
    Check(http::DecodeBase64(input.substr(6)) == parsed->user + ":" + parsed->password,
          "the credentials are the decoded text split at its first colon");
  } else if (StartsWithBasic(input)) {
    const auto rest = http::DecodeBase64(input.substr(6));
    Check(!rest || rest->find(':') == std::string::npos,
          "a decodable text with a colon is a credential");
  }

  // The input as a credential pair, encoded properly, comes back unchanged.
  const std::size_t colon = input.find(':');
  if (colon != std::string_view::npos) {
    const std::string header = "Basic " + Encode(input);
    const auto again = http::ParseBasicAuthorization(header);
    Check(again && again->user == input.substr(0, colon) &&
              again->password == input.substr(colon + 1),
          "an encoded user:password parses back");
  }

  // The step passes exactly the configured credential.
  std::string username;
  const bool right = parsed && parsed->user == kUser && parsed->password == kPassword;
  Check((RunStep(input, &username) == 0) == right, "the step admits only the right credential");
  if (right) Check(username == kUser, "the admitted user name is stored for the request");

  Check(http::ConstantTimeEquals(input, kPassword) == (input == kPassword),
        "ConstantTimeEquals is equality");
  return 0;
}
