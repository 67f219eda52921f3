// A throwaway directory tree for the static-file tests, removed when the fixture goes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace http::static_files::testing {

class TestDirectory {
 public:
  TestDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "blog-static-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    base_ = pattern;
    std::filesystem::create_directory(base_ / "web");
  }
  ~TestDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  TestDirectory(const TestDirectory&) = delete;
  TestDirectory& operator=(const TestDirectory&) = delete;

  // The directory that is served; Base() also holds files outside of it.
  std::filesystem::path Root() const { return base_ / "web"; }
  const std::filesystem::path& Base() const { return base_; }

  // Writes `content` to `relative` below Root() (parents made), with the
  // modification time `modified` when it is not 0.
  void Write(std::string_view relative, std::string_view content, std::time_t modified = 0) const {
    WriteAt(Root() / relative, content, modified);
  }
  static void WriteAt(const std::filesystem::path& file, std::string_view content,
                      std::time_t modified = 0) {
    std::filesystem::create_directories(file.parent_path());
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    if (modified != 0) {
      const struct timespec times[2] = {{modified, 0}, {modified, 0}};
      ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
  }

 private:
  std::filesystem::path base_;
};

}  // namespace http::static_files::testing
