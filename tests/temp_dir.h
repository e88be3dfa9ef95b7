// A temporary directory for tests, header-only so that the tests of every
// folder can use it without linking the end-to-end support.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ravlo::test {

// A new empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
struct TempDir {
  TempDir() {
#ifdef _WIN32
    // No mkdtemp there: a random name, taken only if it was not there yet.
    std::random_device random;
    for (;;) {
      const auto dir = std::filesystem::temp_directory_path() /
                       ("ravlo-test-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(dir)) {
        path = dir.string();
        break;
      }
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "ravlo-test-XXXXXX").string();
    path = mkdtemp(pattern.data());
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The full path of NAME, a path relative to the directory.
  std::string file(const std::string& name) const { return path + "/" + name; }

  // Writes CONTENT to NAME (parents are created) and returns the full path.
  std::string write(const std::string& name, std::string_view content) const {
    const std::filesystem::path full = std::filesystem::path(path) / name;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return full.string();
  }

  // The content of NAME; "" when it can't be read.
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The names of the files directly in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string path;
};

}  // namespace ravlo::test
