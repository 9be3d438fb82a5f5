// Output files written completely or not at all.
#include "programs/common/output_file.h"

#include <cerrno>
#include <cstring>

#include "automaton/automaton.h"
#include "automaton/dst/tempfiles.h"

TamOutputFile::~TamOutputFile() { discard(); }

bool TamOutputFile::open(const std::string &path) {
  discard();
  path_ = path;
  target_ = aut_output_target(path.c_str());
  // Pending until renamed: removed on exit and on a stop signal. A device or
  // a pipe (say /dev/stdout) is written where it stands.
  errno = 0;
  stream_ = aut_output_open(target_, &temp_);
  direct_ = temp_.empty();
  if (stream_ == nullptr) error_ = errno;
  return stream_ != nullptr;
}

bool TamOutputFile::write(const std::string &bytes) {
  errno = 0;
  if (fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size()) return true;
  error_ = errno;
  return false;
}

std::string TamOutputFile::reason() const {
  return error_ != 0 ? std::string(": ") + strerror(error_) : std::string();
}

bool TamOutputFile::close() {
  if (stream_ == nullptr) return closed_;
  // A write that failed before keeps its reason when the flush adds none.
  errno = 0;
  bool ok = fflush(stream_) == 0 && !ferror(stream_);
  if (!ok && errno != 0) error_ = errno;
  errno = 0;
  if (fclose(stream_) != 0 && ok) {
    ok = false;
    error_ = errno;
  }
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
  if (!ok) error_ = errno;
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

const TamOutputFile *tam_commit_together(TamOutputFile &first, TamOutputFile &second) {
  AutStopSignalsHeld held;
  if (!first.commit()) return &first;
  if (!second.commit()) return &second;
  return nullptr;
}
