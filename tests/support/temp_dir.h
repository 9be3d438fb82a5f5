// Test support: a private temporary folder (removed with its files when the
// object goes) and whole-file reading and writing.
#pragma once

#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();  // fails the test when the folder cannot be made
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string &name) const;

 private:
  std::string path_;
};

// Writes the bytes to the file (created or truncated); fails the test on error.
void write_file(const std::string &path, const std::string &bytes);
// The whole file; fails the test when it cannot be read.
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
// The names in the folder, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string &path);
