// Connects RequestContext::Render to the template engine.
#include "lib/http/request_state.hpp"
#include "lib/view/engine.hpp"

namespace http {

error::Result<void> RenderView(const view::Engine* engine, std::string& out, std::string_view name,
                               const view::ViewData& data, std::string_view layout) {
  // Turns an unset engine into an error the caller can report, instead of a call through a null
  // pointer.
  if (engine == nullptr) return error::Fail("views: no template engine configured");
  return engine->Render(out, name, data, layout);
}

// Only passes on the result of the engine's own Load.
error::Result<void> LoadViews(view::Engine& engine) { return engine.Load(); }

}  // namespace http
