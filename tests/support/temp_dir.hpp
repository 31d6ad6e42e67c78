#pragma once
// A fresh directory under the system's temporary directory, removed with all
// it holds when the object goes.
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

class TempDir {
 public:
  // The directory's name is `prefix` and six random characters.
  explicit TempDir(std::string_view prefix = "morvane-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `content` to `name` (sub-directories created) and returns the full path.
  std::string write(const std::string& name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
