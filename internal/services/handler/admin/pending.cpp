// The 501 stand-in of the administration pages still to be built.
#include "internal/services/handler/admin/pending.hpp"

#include <string>

namespace handler::admin {

http::Handler Pending(std::string_view page) {
  std::string body = "Раздел «" + std::string(page) + "» пока не готов.";
  return [body](http::RequestContext& ctx) -> error::Result<void> {
    ctx.SetStatus(501);
    ctx.SetBody(body);
    return {};
  };
}

}  // namespace handler::admin
