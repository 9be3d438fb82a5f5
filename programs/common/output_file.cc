// Output files written completely or not at all.
#include "programs/common/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "automaton/automaton.h"
#include "automaton/dst/tempfiles.h"

namespace {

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
  // Pending until renamed: removed on exit and on a stop signal.
  int fd = aut_temp_create(&temp);
  if (fd < 0) return false;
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
  bool ok = aut_temp_commit(temp_, target_);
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
    aut_temp_remove(temp_);
    temp_.clear();
  }
}
