// Output files written completely or not at all.
#include "programs/common/output_file.h"

#include "automaton/automaton.h"
#include "automaton/dst/tempfiles.h"

TamOutputFile::~TamOutputFile() { discard(); }

bool TamOutputFile::open(const std::string &path) {
  discard();
  path_ = path;
  target_ = aut_output_target(path.c_str());
  // Pending until renamed: removed on exit and on a stop signal. A device or
  // a pipe (say /dev/stdout) is written where it stands.
  stream_ = aut_output_open(target_, &temp_);
  direct_ = temp_.empty();
  return stream_ != nullptr;
}

bool TamOutputFile::close() {
  if (stream_ == nullptr) return closed_;
  bool ok = fflush(stream_) == 0 && !ferror(stream_);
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

const TamOutputFile *tam_commit_together(TamOutputFile &first, TamOutputFile &second) {
  AutStopSignalsHeld held;
  if (!first.commit()) return &first;
  if (!second.commit()) return &second;
  return nullptr;
}
