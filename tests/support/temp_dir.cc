// Temporary folders and whole files for tests.
#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
// Uses lstat so that a symbolic link is unlinked itself and never followed into another folder; a
// folder's contents are removed before rmdir, which fails on a non-empty folder.
void remove_tree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Make the folder readable again in case a test took rights away.
    chmod(path.c_str(), 0700);
    for (const std::string &name : list_dir(path)) remove_tree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}
}  // namespace

// mkdtemp rewrites the XXXXXX of the template in place, which is why it gets templ.data(); on
// failure path_ stays empty, the destructor removes nothing, and file() yields "/name".
TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tamsel-test.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder from " << templ;
    return;
  }
  path_ = templ;
}

TempDir::~TempDir() {
  if (!path_.empty()) remove_tree(path_);
}

std::string TempDir::file(const std::string &name) const { return path_ + "/" + name; }

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  // The stream is checked after close so that an error while flushing the bytes also fails the
  // test.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  std::ostringstream s;
  // Copying through rdbuf in binary mode keeps every byte, NUL bytes and line ends included.
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::string &path) {
  struct stat st;
  // lstat counts a dangling symbolic link as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir returns names in no set order; sorting makes the list stable, and a folder that cannot
  // be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}
