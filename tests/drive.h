// A scratch directory that serves as drive C: for one test, with helpers for its files.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace zel::testing {

// The environment of this process, which the programs it starts inherit.
inline void set_variable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}
inline void unset_variable(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");  // an empty value removes it
#else
  unsetenv(name.c_str());
#endif
}

class TempDrive {
 public:
  TempDrive() {
    std::random_device random;
    do root_ = std::filesystem::temp_directory_path() / ("zel-drive-" + std::to_string(random()));
    while (!std::filesystem::create_directory(root_));
    std::filesystem::create_directory(root_ / "ZEL");
    set_variable("DOS_DRIVE_C", root_.string());
  }
  ~TempDrive() {
    unset_variable("DOS_DRIVE_C");
    std::error_code ignored;
    std::filesystem::permissions(root_ / "ZEL", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(const std::string& relative) const { return root_ / relative; }

  void write(const std::string& relative, const std::string& bytes) const {
    std::ofstream(path(relative), std::ios::binary) << bytes;
  }
  // Reads a file, found without regard to the case of its name, as the programs find it.
  std::string read(const std::string& relative) const {
    std::ifstream in(find(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(find(relative)); }
  // The names in a directory of the drive, to see that nothing was left behind.
  std::size_t entries(const std::string& relative) const {
    auto listing = std::filesystem::directory_iterator(path(relative));
    return static_cast<std::size_t>(std::distance(listing, std::filesystem::directory_iterator()));
  }

 private:
  std::filesystem::path find(const std::string& relative) const {
    std::filesystem::path exact = path(relative);
    if (std::filesystem::exists(exact) || !std::filesystem::is_directory(exact.parent_path())) return exact;
    auto folded = [](std::string name) {
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
      return name;
    };
    for (const auto& entry : std::filesystem::directory_iterator(exact.parent_path()))
      if (folded(entry.path().filename().string()) == folded(exact.filename().string())) return entry.path();
    return exact;
  }

  std::filesystem::path root_;
};

}  // namespace zel::testing
