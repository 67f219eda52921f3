// A throwaway template directory for tests: files are written under a fresh
// temporary directory that is removed with the object.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace view::testing {

class TemplateDir {
 public:
  TemplateDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "view-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~TemplateDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TemplateDir(const TemplateDir&) = delete;
  TemplateDir& operator=(const TemplateDir&) = delete;

  // Writes `text` to `relative` (for example "admin/tag_edit.html"), creating directories.
  void Write(std::string_view relative, std::string_view text) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  const std::filesystem::path& Path() const { return root_; }
  std::string String() const { return root_.string(); }

 private:
  std::filesystem::path root_;
};

}  // namespace view::testing
