// Stand-in used while the template engine library is not part of the build.
#include "lib/http/request_state.hpp"

namespace http {

error::Result<void> RenderView(const view::Engine*, std::string&, std::string_view,
                               const view::ViewData&, std::string_view) {
  return error::Fail("views: template engine not built");
}

error::Result<void> LoadViews(view::Engine&) {
  return error::Fail("template engine not built");
}

}  // namespace http
