#include "lib/http/basic_auth.hpp"

#include <memory>
#include <utility>

#include "lib/http/detail/request_state.hpp"
#include "lib/text/base64.hpp"

namespace http {

std::optional<std::string> DecodeBase64(std::string_view text) {
  return text::Base64Decode(text, text::LineBreaks::kIgnored);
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
