// The engine: the function table, the one-time load of the template tree and
// the page-in-layout render.
#include "lib/view/engine.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "lib/posix/error_text.hpp"
#include "lib/view/execute.hpp"
#include "lib/view/parser.hpp"

namespace view {
namespace {

namespace fs = std::filesystem;

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

using TemplateSet =
    std::unordered_map<std::string, std::unique_ptr<detail::Template>, NameHash, std::equal_to<>>;

error::Result<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return error::Fail("open " + path.string() + ": " + posix::ErrorText(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return error::Fail("read " + path.string() + ": " + posix::ErrorText(errno));
  return text;
}

}  // namespace

struct Engine::Impl {
  std::string directory;
  std::string extension;
  detail::FunctionTable functions;

  std::mutex loadMutex;
  bool loadStarted = false;         // guarded by loadMutex
  std::atomic<bool> ready = false;  // the set is complete and read-only
  TemplateSet templates;

  void Set(std::string name, detail::FunctionEntry::Kind kind, Function function) {
    for (auto& f : functions) {
      if (f.name == name) {
        f.kind = kind;
        f.function = std::move(function);
        return;
      }
    }
    functions.push_back({std::move(name), kind, std::move(function)});
  }

  // Walks `dir` in ascending byte order of entry names; `prefix` is the
  // template-name prefix of its files ("" or "admin/").
  error::Result<void> Walk(const fs::path& dir, const std::string& prefix) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return error::Fail("open " + dir.string() + ": " + posix::ErrorText(ec.value()));
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    if (ec) return error::Fail("read " + dir.string() + ": " + posix::ErrorText(ec.value()));
    std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char

    for (const std::string& name : names) {
      const fs::path path = dir / name;
      // A link to a directory is not followed, so the walk cannot loop.
      const fs::file_status status = fs::symlink_status(path, ec);
      if (ec) return error::Fail("stat " + path.string() + ": " + posix::ErrorText(ec.value()));
      if (fs::is_directory(status)) {
        if (auto r = Walk(path, prefix + name + "/"); !r) return r;
        continue;
      }
      if (!name.ends_with(extension)) continue;
      auto text = ReadFile(path);
      if (!text) return std::unexpected(text.error());
      std::string templateName = prefix + name.substr(0, name.size() - extension.size());
      auto parsed = detail::Parse(templateName, std::move(*text), functions);
      if (!parsed) return std::unexpected(parsed.error());
      templates[templateName] = std::make_unique<detail::Template>(std::move(*parsed));
    }
    return {};
  }

  // Points every include at its template, once the set is final.
  void ResolveIncludes() {
    for (auto& [name, t] : templates) {
      for (auto& i : t->code) {
        if (i.op != detail::OpCode::Include) continue;
        auto found = templates.find(i.name);
        i.included = found == templates.end() ? nullptr : found->second.get();
      }
    }
  }

  // Gives the view-data paths the templates read (a key and the fields below it,
  // like article.Title) render-wide memo slots, so a render looks each of them up
  // once. Paths past the last slot are looked up every time.
  void AssignDataSlots() {
    std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> slots;
    for (auto& [name, t] : templates) {
      // A node's operands come before it, so one pass sees every base first.
      std::vector<std::string> paths(t->nodes.size());
      std::vector<bool> fixed(t->nodes.size(), false);
      for (std::size_t k = 0; k < t->nodes.size(); ++k) {
        detail::Node& n = t->nodes[k];
        if (n.kind == detail::NodeKind::Data) {
          paths[k] = n.text;
        } else if (n.kind == detail::NodeKind::Field && n.a < k && fixed[n.a]) {
          paths[k] = paths[n.a] + '\0' + n.text;
        } else {
          continue;
        }
        fixed[k] = true;
        auto found = slots.find(paths[k]);
        if (found == slots.end()) {
          if (slots.size() >= detail::kDataSlots) continue;
          found = slots.emplace(paths[k], static_cast<std::uint32_t>(slots.size() + 1)).first;
        }
        n.slot = found->second;
      }
    }
  }

  error::Result<void> Load() {
    std::lock_guard lock(loadMutex);
    if (loadStarted) return {};
    loadStarted = true;
    auto result = Walk(directory, "");
    ResolveIncludes();
    AssignDataSlots();
    ready.store(true, std::memory_order_release);
    return result;
  }

  const detail::Template* Find(std::string_view name) const {
    auto it = templates.find(name);
    return it == templates.end() ? nullptr : it->second.get();
  }
};

Engine::Engine(std::string directory, std::string extension) : impl_(std::make_unique<Impl>()) {
  impl_->directory = std::move(directory);
  impl_->extension = std::move(extension);
  impl_->Set(std::string(kLayoutFunction), detail::FunctionEntry::Kind::Embed, nullptr);
}

Engine::~Engine() = default;

void Engine::AddFunc(std::string name, Function function) {
  // The table is shared by parsed templates; after loading it stays as it is.
  if (impl_->ready.load(std::memory_order_acquire)) return;
  impl_->Set(std::move(name), detail::FunctionEntry::Kind::Plain, std::move(function));
}

void Engine::AddTrustedHtmlFunc(std::string name) {
  if (impl_->ready.load(std::memory_order_acquire)) return;
  impl_->Set(std::move(name), detail::FunctionEntry::Kind::Trusted, nullptr);
}

void Engine::AddLineBreakTextFunc(std::string name) {
  if (impl_->ready.load(std::memory_order_acquire)) return;
  impl_->Set(std::move(name), detail::FunctionEntry::Kind::LineBreaks, nullptr);
}

error::Result<void> Engine::Load() { return impl_->Load(); }

error::Result<void> Engine::Render(std::string& out, std::string_view name, const ViewData& data,
                                   std::string_view layout) const {
  if (!impl_->ready.load(std::memory_order_acquire)) {
    if (auto r = impl_->Load(); !r) return r;
  }
  const detail::Template* page = impl_->Find(name);
  if (page == nullptr)
    return error::Fail("render: template " + std::string(name) + " does not exist");
  static const Map kEmpty;
  detail::RenderState state{out, data ? *data : kEmpty, impl_->functions};
  if (layout.empty()) return detail::Execute(*page, state);
  const detail::Template* frame = impl_->Find(layout);
  if (frame == nullptr)
    return error::Fail("render: layout " + std::string(layout) + " does not exist");
  state.page = page;
  return detail::Execute(*frame, state);
}

}  // namespace view
