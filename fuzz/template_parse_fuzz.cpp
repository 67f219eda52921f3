// Fuzzes the template language: the input is a page template, loaded beside a
// fixed layout and partial and, when it parses, rendered alone and inside the
// layout with hostile view data. Parse errors must name the template and a
// line; renders must be repeatable; a value's markup never reaches the page
// raw unless the template itself marks it trusted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "lib/view/engine.hpp"
#include "lib/view/template_dir_testing.hpp"

namespace {

using fuzzing::Check;

// Every text of the view data carries this; the pages' own text cannot,
// unless the fuzzer writes it there.
constexpr std::string_view kMarkup = "<zq";

// One static value serves all inputs, so a difference between two renders cannot come from the
// data. Besides markup it holds a negative number, the largest 64-bit integer, an empty text, a
// nested list, and map keys that hold markup or look like a number.
view::ViewData HostileData() {
  static const view::ViewData data = view::MakeViewData(view::Map{
      {"s", "<zq onload='x'>\"&amp;</script>"},
      {"u", "javascript:zq()<zq>"},
      {"n", -5},
      {"big", std::int64_t{9223372036854775807}},
      {"b", true},
      {"e", ""},
      {"l", view::List{"<zq>", 3, view::List{"<zq/>"}, view::Map{{"k", "<zq k>"}}}},
      {"m", view::Map{{"a", "<zq a>"}, {"<zq>", 1}, {"2", "two<zq"}, {"Title", "</title><zq>"}}},
  });
  return data;
}

std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Accepts "template: page:N: ..." only when N is a line of the source. With the source "a\nb", N
// may be 1 or 2, and 3 is refused.
bool IsParseError(std::string_view message, std::string_view source) {
  constexpr std::string_view kPrefix = "template: page:";
  if (!message.starts_with(kPrefix)) return false;
  message.remove_prefix(kPrefix.size());
  std::size_t line = 0;
  std::size_t digits = 0;
  while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9') {
    line = line * 10 + static_cast<std::size_t>(message[digits] - '0');
    // A tenth digit refuses the message, so an accepted number stays below a billion and cannot
    // have wrapped round.
    if (++digits > 9) return false;
  }
  const std::size_t lines =
      1 + static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n'));
  return digits > 0 && line >= 1 && line <= lines && message.substr(digits).starts_with(": ");
}

// Gives templates a trusted-output function, one that is picky about its argument, one that fails
// on each call and one that returns a list. The name "noescape" is also searched for in the page
// source below, so the two must change together.
void AddFunctions(view::Engine& engine) {
  engine.AddTrustedHtmlFunc("noescape");
  engine.AddFunc("upper", [](std::span<const view::Value> args) -> error::Result<view::Value> {
    if (args.size() != 1 || !args[0].AsString()) return error::Fail("upper takes one text");
    std::string text = *args[0].AsString();
    // Only ASCII letters change; the bytes of other UTF-8 characters stay as they are.
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return view::Value(std::move(text));
  });
  engine.AddFunc("fail", [](std::span<const view::Value>) -> error::Result<view::Value> {
    return error::Fail("fail was called");
  });
  engine.AddFunc("items", [](std::span<const view::Value> args) -> error::Result<view::Value> {
    return view::Value(view::List(args.begin(), args.end()));
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The directory outlives the single input: the layout and the partial are written once, while
  // page.html is overwritten each time.
  static view::testing::TemplateDir directory;
  static const bool written = [] {
    directory.Write("layout.html",
                    "<!doctype html><title>{{ s }}</title><main>{{ embed() }}</main>");
    directory.Write("part.html", "<b title=\"{{ s }}\">{{ m.a }}</b>");
    return true;
  }();
  (void)written;
  const std::string_view source = Text(data, size);
  directory.Write("page.html", source);

  // Built anew after page.html is written, so that Load works on this input's source.
  view::Engine engine(directory.String(), ".html");
  AddFunctions(engine);
  const auto loaded = engine.Load();
  if (!loaded) {
    Check(IsParseError(loaded.error().Message(), source),
          "a load failure is the page's parse error with its line");
    return 0;
  }

  // Searches for the letters without the angle bracket, so a page that writes the bracket and the
  // letters separately is left out too. Such pages skip only the markup check; the repeatability
  // checks still apply.
  const bool mayWriteMarkup = source.find("zq") != std::string_view::npos ||
                              source.find("noescape") != std::string_view::npos;
  // The empty name renders the page alone; "layout" puts it where the layout calls embed().
  for (std::string_view layout : {std::string_view(), std::string_view("layout")}) {
    std::string first;
    std::string second;
    const auto a = engine.Render(first, "page", HostileData(), layout);
    const auto b = engine.Render(second, "page", HostileData(), layout);
    Check(a.has_value() == b.has_value(), "a render succeeds or fails the same way twice");
    if (!a) {
      Check(!a.error().Message().empty() && a.error().Message() == b.error().Message(),
            "a render failure says why, the same each time");
      // A page that fails alone is still tried inside the layout.
      continue;
    }
    Check(first == second, "a render writes the same page twice");
    if (!mayWriteMarkup) {
      Check(first.find(kMarkup) == std::string::npos, "markup from view data is always escaped");
    }
  }
  return 0;
}
