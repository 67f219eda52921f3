// The values a template can read: view data and everything inside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace view {

class Value;
using List = std::vector<Value>;
// Records are maps from field name to value; the comparator allows lookups by string_view.
using Map = std::map<std::string, Value, std::less<>>;

// HTML that the template writes unchanged into HTML text.
struct TrustedHtml {
  std::string html;
};

// An immutable value. Lists and maps are shared, so copying a Value is cheap
// and one value may be read by any number of renders at once.
class Value {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, std::string, TrustedHtml,
                               std::shared_ptr<const List>, std::shared_ptr<const Map>>;

  Value() = default;
  Value(bool b) : storage_(b) {}
  Value(int i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : storage_(i) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(std::string s) : storage_(std::move(s)) {}
  Value(std::string_view s) : storage_(std::string(s)) {}
  Value(TrustedHtml h) : storage_(std::move(h)) {}
  Value(List l) : storage_(std::make_shared<const List>(std::move(l))) {}
  Value(Map m) : storage_(std::make_shared<const Map>(std::move(m))) {}
  Value(std::shared_ptr<const List> l) : storage_(std::move(l)) {}
  Value(std::shared_ptr<const Map> m) : storage_(std::move(m)) {}

  const Storage& Get() const noexcept { return storage_; }
  bool IsNull() const noexcept { return std::holds_alternative<std::monostate>(storage_); }
  const bool* AsBool() const noexcept { return std::get_if<bool>(&storage_); }
  const std::int64_t* AsInt() const noexcept { return std::get_if<std::int64_t>(&storage_); }
  const std::string* AsString() const noexcept { return std::get_if<std::string>(&storage_); }
  const TrustedHtml* AsTrustedHtml() const noexcept { return std::get_if<TrustedHtml>(&storage_); }
  const List* AsList() const noexcept {
    auto p = std::get_if<std::shared_ptr<const List>>(&storage_);
    return p ? p->get() : nullptr;
  }
  const Map* AsMap() const noexcept {
    auto p = std::get_if<std::shared_ptr<const Map>>(&storage_);
    return p ? p->get() : nullptr;
  }

 private:
  Storage storage_;
};

// The data of one render; never changed once built, so the page cache and
// concurrent renders share it without copies or locks.
using ViewData = std::shared_ptr<const Map>;

inline ViewData MakeViewData(Map m) { return std::make_shared<const Map>(std::move(m)); }

}  // namespace view
