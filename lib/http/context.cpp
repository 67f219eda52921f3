/*
 * Implements what a handler sees of a request and its answer. RequestContext keeps nothing itself:
 * its methods read and change one shared request state, so every step and the handler see what
 * earlier steps set. The answer's headers and the request's locals are FieldLists, which keep
 * removed entries as spare strings to avoid allocating again. The answer's body is either owned
 * text or a shared string, and each method that sets one clears the other.
 */
#include "lib/http/context.hpp"

#include <algorithm>

#include "lib/form/content_type.hpp"
#include "lib/form/multipart.hpp"
#include "lib/form/urlencoded.hpp"
#include "lib/http/detail/request_state.hpp"
#include "lib/text/percent.hpp"
#include "lib/view/engine.hpp"

namespace http {

// Gives the index of the first match, or the size when there is none; callers must check for that
// before they use the index.
std::size_t FieldList::Find(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < size_; ++i) {
    if (EqualsIgnoreCase(fields_[i].name, name)) return i;
  }
  return size_;
}

void FieldList::Append(std::string_view name, std::string_view value) {
  // Only the first size_ entries are in use; those behind them are spares. A new one is made only
  // when no spare is left, and assign then reuses the old strings' capacity.
  if (size_ == fields_.size()) fields_.emplace_back();
  fields_[size_].name.assign(name);
  fields_[size_].value.assign(value);
  ++size_;
}

void FieldList::Set(std::string_view name, std::string_view value) {
  std::size_t i = Find(name);
  if (i == size_) {
    Append(name, value);
    return;
  }
  fields_[i].value.assign(value);
  // The first match keeps its place and later duplicates go: setting A in A, B, A, C leaves A, B,
  // C. Walking from the back means a removal shifts only entries that were already looked at.
  for (std::size_t j = size_; j-- > i + 1;) {
    if (EqualsIgnoreCase(fields_[j].name, name)) RemoveAt(j);
  }
}

void FieldList::Remove(std::string_view name) {
  for (std::size_t j = size_; j-- > 0;) {
    if (EqualsIgnoreCase(fields_[j].name, name)) RemoveAt(j);
  }
}

// Needs i < size_. Removing index 0 from A, B, C leaves B, C in use and A as the first spare.
void FieldList::RemoveAt(std::size_t i) {
  // Rotating keeps the order of the others and parks the strings (with their
  // capacity) behind the end for reuse.
  std::rotate(fields_.begin() + static_cast<std::ptrdiff_t>(i),
              fields_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
              fields_.begin() + static_cast<std::ptrdiff_t>(size_));
  --size_;
}

Method RequestContext::GetMethod() const noexcept { return impl_.method; }
std::string_view RequestContext::MethodText() const noexcept { return impl_.methodText; }
std::string_view RequestContext::Path() const noexcept { return impl_.path; }
std::string_view RequestContext::Query() const noexcept { return impl_.query; }
std::string_view RequestContext::ClientAddress() const noexcept { return impl_.clientAddress; }

void RequestContext::MarkCacheHit() noexcept { impl_.cacheHit = true; }
std::string_view RequestContext::Body() const noexcept { return impl_.body; }

std::string_view RequestContext::Header(std::string_view name) const noexcept {
  // Without a header list the request counts as having no headers, here and in the two methods
  // below. When a name is repeated, the first one's value is returned; HeaderCount tells whether
  // there are more.
  if (impl_.headers == nullptr) return {};
  for (const HeaderView& h : *impl_.headers) {
    if (EqualsIgnoreCase(h.name, name)) return h.value;
  }
  return {};
}

bool RequestContext::HasHeader(std::string_view name) const noexcept {
  if (impl_.headers == nullptr) return false;
  return std::any_of(impl_.headers->begin(), impl_.headers->end(),
                     [&](const HeaderView& h) { return EqualsIgnoreCase(h.name, name); });
}

std::size_t RequestContext::HeaderCount(std::string_view name) const noexcept {
  if (impl_.headers == nullptr) return 0;
  return static_cast<std::size_t>(
      std::count_if(impl_.headers->begin(), impl_.headers->end(),
                    [&](const HeaderView& h) { return EqualsIgnoreCase(h.name, name); }));
}

std::string_view RequestContext::Param(std::string_view name) const noexcept {
  // Parameter names are compared exactly, unlike header names. An unknown name and an empty value
  // both give an empty text.
  for (const RouteParam& p : impl_.params) {
    if (p.name == name) return p.value;
  }
  return {};
}

bool RequestContext::DecodedParam(std::string_view name, std::string& out) const {
  // The result is added to what `out` already holds, so a caller that reuses a buffer clears it
  // first.
  return text::AppendPercentDecoded(out, Param(name));
}

std::string RequestContext::FormValue(std::string_view name, std::string_view fallback) const {
  // A source whose reader fails holds no values, so the next source is asked.
  if (auto v = form::FindUrlEncodedValue(impl_.query, name); v && *v) return std::move(**v);
  std::string_view contentType = Header("Content-Type");
  if (!contentType.empty()) {
    const std::string type = form::MediaType(contentType);
    if (type == "application/x-www-form-urlencoded") {
      if (auto v = form::FindUrlEncodedValue(impl_.body, name); v && *v) return std::move(**v);
    } else if (type == "multipart/form-data") {
      // The boundary is a parameter of the header, so it is read from the whole value and not from
      // the bare media type.
      auto v = form::FindMultipartValue(impl_.body, form::MultipartBoundary(contentType), name);
      if (v && *v) return std::move(**v);
    }
  }
  return std::string(fallback);
}

void RequestContext::SetStatus(int status) noexcept { impl_.status = status; }
int RequestContext::GetStatus() const noexcept { return impl_.status; }

void RequestContext::SetHeader(std::string_view name, std::string_view value) {
  impl_.responseHeaders.Set(name, value);
}

std::string_view RequestContext::ResponseHeader(std::string_view name) const noexcept {
  std::size_t i = impl_.responseHeaders.Find(name);
  if (i == impl_.responseHeaders.Size()) return {};
  return impl_.responseHeaders.At(i).value;
}

void RequestContext::RemoveHeader(std::string_view name) { impl_.responseHeaders.Remove(name); }

// Adds to a list such as Vary without repeating an item. With "Accept-Encoding, Cookie", the token
// "cookie" changes nothing because case is ignored, while "Origin" gives "Accept-Encoding, Cookie,
// Origin".
void RequestContext::AppendHeaderToken(std::string_view name, std::string_view token) {
  FieldList& headers = impl_.responseHeaders;
  std::size_t i = headers.Find(name);
  if (i == headers.Size()) {
    headers.Append(name, token);
    return;
  }
  std::string& value = *headers.Value(i);
  // Already listed: compare whole comma-separated items, not substrings.
  std::string_view rest = value;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (EqualsIgnoreCase(item, token)) return;
    // That was the last item. `rest` is a view into `value`, so the header is changed only after
    // the loop is done with it.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (value.empty()) {
    value.assign(token);
  } else {
    value += ", ";
    value += token;
  }
}

void RequestContext::SetBody(std::string_view body) {
  impl_.sharedBody.reset();
  impl_.responseBody.assign(body);
}

// Takes over the pointer without copying the text, so one stored page can answer many requests.
// The bytes must stay unchanged while any answer holds them.
void RequestContext::SetSharedBody(std::shared_ptr<const std::string> body) {
  impl_.responseBody.clear();
  impl_.sharedBody = std::move(body);
}

std::string_view RequestContext::ResponseBody() const noexcept { return impl_.Body(); }

// Clears only the answer. Locals, the cache-hit mark and a deferral belong to the request and
// stay.
void RequestContext::ResetResponse() {
  impl_.status = 200;
  impl_.responseHeaders.Clear();
  impl_.responseBody.clear();
  impl_.sharedBody.reset();
}

error::Result<void> RequestContext::Render(std::string_view name, const view::ViewData& data,
                                           std::string_view layout) {
  impl_.renderBuffer.clear();
  if (impl_.views == nullptr) return error::Fail("views: no template engine configured");
  // Rendered into a buffer of its own, so a template that fails halfway leaves the headers and
  // body set so far untouched.
  auto rendered = impl_.views->Render(impl_.renderBuffer, name, data, layout);
  if (!rendered) return rendered;
  impl_.responseHeaders.Set("Content-Type", "text/html; charset=utf-8");
  // Swapping avoids a copy and hands the old body's memory to the buffer for the next rendering.
  impl_.responseBody.swap(impl_.renderBuffer);
  impl_.sharedBody.reset();
  return {};
}

error::Result<void> RequestContext::Redirect(std::string_view location) {
  // Only the status and Location change; a body or other headers set earlier stay in the answer.
  impl_.status = 302;
  impl_.responseHeaders.Set("Location", location);
  return {};
}

void RequestContext::SetLocal(std::string_view key, std::string value) {
  impl_.locals.Set(key, value);
}

std::string_view RequestContext::Local(std::string_view key) const noexcept {
  // Keys are exact, unlike header names.
  for (std::size_t i = 0; i < impl_.locals.Size(); ++i) {
    if (impl_.locals.At(i).name == key) return impl_.locals.At(i).value;
  }
  return {};
}

std::string& RequestContext::Scratch() noexcept { return impl_.scratch; }

bool RequestContext::MayBlock() const noexcept { return impl_.mayBlock; }

Deferral RequestContext::Defer() noexcept {
  // Only raises the flag; nothing moves to another thread here. The caller is still on its old
  // thread and must not start to wait until it is run again with MayBlock() true.
  impl_.deferred = true;
  return {};
}

bool RequestContext::Deferred() const noexcept { return impl_.deferred; }

}  // namespace http
