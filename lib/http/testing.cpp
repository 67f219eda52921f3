/*
 * Copies a request into strings the exchange owns, fills a request state with views of them, and
 * hands that state to the context the code under test uses. The response lands in the same state,
 * where Status, Body and the header accessors read it. Because the state only views the stores, a
 * setter that changes a store must also renew its views.
 */
#include "lib/http/testing.hpp"

#include "lib/http/detail/request_state.hpp"

namespace http::testing {

struct FakeExchange::State {
  std::vector<HeaderView> headerViews;
  detail::RequestState request;
};

// The context is built from state_->request, so state_ has to be declared before context_: members
// are initialised in declaration order.
FakeExchange::FakeExchange(Method method, std::string_view target, HeaderList headers,
                           std::string body)
    : methodText_(MethodName(method)),
      headerStore_(std::move(headers)),
      body_(std::move(body)),
      state_(std::make_unique<State>()),
      context_(state_->request) {
  // Splits at the first '?': "/a?b=1?c" gives path "/a" and query "b=1?c". Without one, substr(0,
  // npos) keeps the whole target as the path.
  std::size_t q = target.find('?');
  path_ = std::string(target.substr(0, q));
  if (q != std::string_view::npos) query_ = std::string(target.substr(q + 1));
  for (const auto& [name, value] : headerStore_) state_->headerViews.push_back({name, value});
  detail::RequestState& request = state_->request;
  request.method = method;
  request.methodText = methodText_;
  request.path = path_;
  request.query = query_;
  request.headers = &state_->headerViews;
  request.body = body_;
}

FakeExchange::~FakeExchange() = default;

void FakeExchange::SetParam(std::string name, std::string value) {
  // Growing the store moves short strings, so every view is rebuilt.
  paramStore_.emplace_back(std::move(name), std::move(value));
  Rebind();
}

// Clears before refilling, or earlier parameters would appear twice. A name set twice stays twice,
// in the order added.
void FakeExchange::Rebind() {
  state_->request.params.clear();
  for (const auto& [name, value] : paramStore_) state_->request.params.push_back({name, value});
}

void FakeExchange::SetViews(const view::Engine& engine) {
  // Drops an engine shared earlier, which the state no longer points to.
  views_.reset();
  state_->request.views = &engine;
}

void FakeExchange::SetViews(std::shared_ptr<view::Engine> engine) {
  views_ = std::move(engine);
  state_->request.views = views_.get();
}

void FakeExchange::SetMayBlock(bool mayBlock) noexcept { state_->request.mayBlock = mayBlock; }

void FakeExchange::SetClientAddress(std::string address) {
  clientAddress_ = std::move(address);
  // Assigned after the move, since the move may replace the buffer an earlier view pointed to.
  state_->request.clientAddress = clientAddress_;
}

int FakeExchange::Status() const noexcept { return state_->request.status; }

std::string_view FakeExchange::Body() const noexcept { return state_->request.Body(); }

std::string_view FakeExchange::Header(std::string_view name) const noexcept {
  const FieldList& headers = state_->request.responseHeaders;
  std::size_t i = headers.Find(name);
  // Find returns Size() for an absent name. An empty value looks the same here; HasHeader tells
  // the two apart.
  return i == headers.Size() ? std::string_view() : headers.At(i).value;
}

bool FakeExchange::HasHeader(std::string_view name) const noexcept {
  const FieldList& headers = state_->request.responseHeaders;
  return headers.Find(name) != headers.Size();
}

std::vector<std::pair<std::string, std::string>> FakeExchange::Headers() const {
  const FieldList& headers = state_->request.responseHeaders;
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < headers.Size(); ++i) {
    out.emplace_back(headers.At(i).name, headers.At(i).value);
  }
  return out;
}

// Checks the shape only, not the calendar: "Xyz, 99 Abc 0000 99:99:99 GMT" passes.
bool IsImfFixdate(std::string_view text) {
  constexpr std::string_view shape = "Aaa, 00 Aaa 0000 00:00:00 GMT";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char s = shape[i];
    const bool ok = s == 'A'   ? (c >= 'A' && c <= 'Z')
                    : s == 'a' ? (c >= 'a' && c <= 'z')
                    : s == '0' ? (c >= '0' && c <= '9')
                               : c == s;
    if (!ok) return false;
  }
  return true;
}

}  // namespace http::testing
