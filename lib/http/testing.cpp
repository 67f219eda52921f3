#include "lib/http/testing.hpp"

namespace http::testing {

FakeExchange::FakeExchange(Method method, std::string_view target, HeaderList headers,
                           std::string body)
    : methodText_(MethodName(method)), headerStore_(std::move(headers)), body_(std::move(body)) {
  std::size_t q = target.find('?');
  path_ = std::string(target.substr(0, q));
  if (q != std::string_view::npos) query_ = std::string(target.substr(q + 1));
  for (const auto& [name, value] : headerStore_) headerViews_.push_back({name, value});
  impl_.method = method;
  impl_.methodText = methodText_;
  impl_.path = path_;
  impl_.query = query_;
  impl_.headers = &headerViews_;
  impl_.body = body_;
}

void FakeExchange::SetParam(std::string name, std::string value) {
  // Growing the store moves short strings, so every view is rebuilt.
  paramStore_.emplace_back(std::move(name), std::move(value));
  Rebind();
}

void FakeExchange::Rebind() {
  impl_.params.clear();
  for (const auto& [name, value] : paramStore_) impl_.params.push_back({name, value});
}

void FakeExchange::SetViews(const view::Engine& engine) {
  views_.reset();
  impl_.views = &engine;
}

void FakeExchange::SetViews(std::shared_ptr<view::Engine> engine) {
  views_ = std::move(engine);
  impl_.views = views_.get();
}

std::string_view FakeExchange::Header(std::string_view name) const noexcept {
  std::size_t i = impl_.responseHeaders.Find(name);
  return i == impl_.responseHeaders.Size() ? std::string_view() : impl_.responseHeaders.At(i).value;
}

bool FakeExchange::HasHeader(std::string_view name) const noexcept {
  return impl_.responseHeaders.Find(name) != impl_.responseHeaders.Size();
}

std::vector<std::pair<std::string, std::string>> FakeExchange::Headers() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < impl_.responseHeaders.Size(); ++i) {
    out.emplace_back(impl_.responseHeaders.At(i).name, impl_.responseHeaders.At(i).value);
  }
  return out;
}

bool IsImfFixdate(std::string_view text) {
  constexpr std::string_view shape = "Aaa, 00 Aaa 0000 00:00:00 GMT";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char s = shape[i];
    const bool ok = s == 'A' ? (c >= 'A' && c <= 'Z')
                    : s == 'a' ? (c >= 'a' && c <= 'z')
                    : s == '0' ? (c >= '0' && c <= '9')
                               : c == s;
    if (!ok) return false;
  }
  return true;
}

}  // namespace http::testing
