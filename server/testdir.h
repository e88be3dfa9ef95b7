// A temporary directory for tests, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ravlo::server {

// Gives a test a directory of its own under the system's temporary path for as long as the object
// lives; copying is deleted, since two owners would each remove the same tree.
struct TestDir {
  TestDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ravlo-server-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of tmpl.
    path = mkdtemp(tmpl.data());
  }
  ~TestDir() { std::filesystem::remove_all(path); }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }

  void write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string path;
};

}  // namespace ravlo::server
