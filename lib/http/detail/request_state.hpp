// The storage behind a RequestContext (request views, route parameters, the reusable response) and
// the header helpers of the server's own parts.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http/context.hpp"
#include "lib/http/method.hpp"
#include "lib/http/router.hpp"
#include "lib/text/ascii.hpp"

namespace view {
class Engine;
}

namespace http {

// ASCII case-insensitive equality, the comparison of header names.
using text::EqualsIgnoreCase;

struct HeaderView {
  std::string_view name;
  std::string_view value;
};

// Name/value pairs whose strings keep their capacity when cleared, so a
// connection that answers request after request stops allocating for them.
class FieldList {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  std::size_t Size() const noexcept { return size_; }
  const Field& At(std::size_t i) const noexcept { return fields_[i]; }
  // Index of the first field of that name (case-insensitive), or Size().
  std::size_t Find(std::string_view name) const noexcept;
  // Sets the first field of that name and removes the others; appends when absent.
  void Set(std::string_view name, std::string_view value);
  void Append(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  std::string* Value(std::size_t i) noexcept { return &fields_[i].value; }
  void Clear() noexcept { size_ = 0; }

 private:
  void RemoveAt(std::size_t i);

  std::vector<Field> fields_;
  std::size_t size_ = 0;
};

namespace detail {

// What a RequestContext reads and writes; owned by the connection (or a test
// fake) and reused from request to request.
struct RequestState {
  // --- request: views into storage owned by the connection (or a test fake) ---
  Method method = Method::Get;
  std::string_view methodText = "GET";
  std::string_view path = "/";
  std::string_view query;
  std::string_view clientAddress;
  const std::vector<HeaderView>* headers = nullptr;
  std::string_view body;
  RouteParams params;

  // --- response ---
  int status = 200;
  FieldList responseHeaders;
  std::string responseBody;
  // When set, the body instead of responseBody.
  std::shared_ptr<const std::string> sharedBody;
  // Render target; swapped with responseBody on success so both keep their capacity.
  std::string renderBuffer;
  FieldList locals;
  std::string scratch;  // see RequestContext::Scratch

  // Kept by the dispatcher: the engine Render uses, whether the request runs
  // where it may block, and whether an entry has called Defer.
  const view::Engine* views = nullptr;
  bool mayBlock = false;
  bool deferred = false;
  // RequestContext::MarkCacheHit was called.
  bool cacheHit = false;

  std::string_view Body() const noexcept {
    return sharedBody ? std::string_view(*sharedBody) : std::string_view(responseBody);
  }

  // Clears the per-request parts and keeps every buffer's capacity.
  void Reset() noexcept {
    params.clear();
    status = 200;
    responseHeaders.Clear();
    responseBody.clear();
    sharedBody.reset();
    locals.Clear();
    scratch.clear();
    mayBlock = false;
    deferred = false;
    cacheHit = false;
  }
};

inline RequestState& StateOf(RequestContext& ctx) noexcept { return ctx.impl_; }

}  // namespace detail
}  // namespace http
