// Builds a RequestContext without sockets, for unit tests of steps and handlers.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http/context.hpp"
#include "lib/http/method.hpp"

namespace view {
class Engine;
}

namespace http::testing {

// One request and the response a step or handler writes for it. The request
// is fixed at construction (target = path plus optional "?query"); parameters,
// the view engine and MayBlock can be set before running the code under test,
// and Deferred tells whether it called ctx.Defer(). Not thread-safe; keep it
// alive while the context is used.
class FakeExchange {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  FakeExchange(Method method, std::string_view target, HeaderList headers = {},
               std::string body = {});
  ~FakeExchange();
  FakeExchange(const FakeExchange&) = delete;
  FakeExchange& operator=(const FakeExchange&) = delete;

  // Route parameter as the router would set it (value is used unchanged).
  void SetParam(std::string name, std::string value);
  // The engine Render uses; the exchange shares ownership.
  void SetViews(std::shared_ptr<view::Engine> engine);
  // The same without ownership: `engine` must outlive the exchange.
  void SetViews(const view::Engine& engine);
  void SetMayBlock(bool mayBlock) noexcept;
  // The client address the request seems to come from (empty unless set).
  void SetClientAddress(std::string address);

  RequestContext& Context() noexcept { return context_; }
  bool Deferred() const noexcept { return context_.Deferred(); }

  int Status() const noexcept;
  // First response header of that name (case-insensitive), empty when absent.
  std::string_view Header(std::string_view name) const noexcept;
  bool HasHeader(std::string_view name) const noexcept;
  // Every response header in the order set.
  std::vector<std::pair<std::string, std::string>> Headers() const;
  std::string_view Body() const noexcept;
  std::string_view Local(std::string_view key) const noexcept { return context_.Local(key); }

 private:
  void Rebind();

  std::string methodText_;
  std::string path_;
  std::string query_;
  HeaderList headerStore_;
  std::string body_;
  std::string clientAddress_;
  std::vector<std::pair<std::string, std::string>> paramStore_;
  std::shared_ptr<view::Engine> views_;
  // The request state and the views of headerStore_ it points to.
  struct State;
  std::unique_ptr<State> state_;
  RequestContext context_;
};

// True when `text` has the fixed shape of an IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT":
// capitals, small letters and digits where that example has them, the rest as is.
bool IsImfFixdate(std::string_view text);

}  // namespace http::testing
