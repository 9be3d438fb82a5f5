// Output files written completely or not at all.
#include "programs/common/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "automaton/automaton.h"

namespace {

// Temporary files not yet committed; removed at exit. The list is never
// destroyed, so the exit handler can use it whatever order statics go in.
std::vector<std::string> *pending_files() {
  static std::vector<std::string> *files = nullptr;
  if (files == nullptr) {
    files = new std::vector<std::string>;
    atexit([] {
      for (const std::string &f : *pending_files()) unlink(f.c_str());
    });
  }
  return files;
}

void forget(const std::string &temp) {
  std::vector<std::string> *files = pending_files();
  for (size_t i = 0; i < files->size(); ++i)
    if ((*files)[i] == temp) {
      files->erase(files->begin() + (long)i);
      return;
    }
}

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

TamOutputFile::~TamOutputFile() { discard(); }

bool TamOutputFile::open(const std::string &path) {
  discard();
  path_ = path;
  target_ = aut_output_target(path.c_str());
  // A device or a pipe (say /dev/stdout) is written where it stands: a
  // temporary file cannot replace it.
  struct stat st;
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    direct_ = true;
    stream_ = fopen(target_.c_str(), "w");
    return stream_ != nullptr;
  }
  direct_ = false;
  mode_ = exists ? st.st_mode & 07777 : new_file_mode();
  // The temporary name does not grow with the target's name, so any name
  // that can be written can be written this way.
  size_t slash = target_.rfind('/');
  std::string temp =
      (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) +
      ".tamsel-XXXXXX";
  pending_files();  // the exit handler stands before the file exists
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  pending_files()->push_back(temp);
  temp_ = temp;
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    ::close(fd);
    discard();
    return false;
  }
  return true;
}

bool TamOutputFile::close() {
  if (stream_ == nullptr) return closed_;
  bool ok = fflush(stream_) == 0 && !ferror(stream_);
  if (!direct_) ok = fchmod(fileno(stream_), mode_) == 0 && ok;
  ok = fclose(stream_) == 0 && ok;
  stream_ = nullptr;
  if (!ok) {
    discard();
    return false;
  }
  closed_ = true;
  return true;
}

bool TamOutputFile::commit() {
  if (!close()) return false;
  closed_ = false;
  if (direct_) return true;
  bool ok = rename(temp_.c_str(), target_.c_str()) == 0;
  if (!ok) unlink(temp_.c_str());
  forget(temp_);
  temp_.clear();
  return ok;
}

void TamOutputFile::discard() {
  closed_ = false;
  if (stream_ != nullptr) {
    fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    forget(temp_);
    temp_.clear();
  }
}
