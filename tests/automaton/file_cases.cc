// Test helpers for stored machines.
#include "tests/automaton/file_cases.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "automaton/automaton.h"
#include "tests/automaton/storage_support.h"
#include "tests/support/temp_dir.h"

std::vector<FatalOutcome> load_inputs(const std::string &dir, const std::vector<std::string> &inputs,
                                      bool from_pipe) {
  // Each case captures bytes, from_pipe and file by value, so it still holds its own input when
  // run_cases_in_child calls it after this loop.
  std::vector<std::function<void()>> cases;
  const std::string file = dir + "/case.aut";
  for (const std::string &bytes : inputs) {
    cases.push_back([bytes, from_pipe, file] {
      // Closes the reading end of the pipe however the case ends.
      struct Fd {
        int fd = -1;
        ~Fd() {
          if (fd >= 0) close(fd);
        }
      } reader;
      std::string p = file;
      if (from_pipe) {
        int fds[2];
        if (pipe(fds) != 0) _exit(90);
        // A pipe holds 64 KiB: larger inputs are written from a child.
        if (bytes.size() <= 65536) {
          if (write(fds[1], bytes.data(), bytes.size()) != (ssize_t)bytes.size()) _exit(91);
        } else if (fork() == 0) {
          close(fds[0]);
          size_t done = 0;
          while (done < bytes.size()) {
            ssize_t k = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (k <= 0) break;
            done += (size_t)k;
          }
          _exit(0);
        }
        // The parent's write end must close so the load sees end of file once all the data is
        // read; otherwise a read past the data would wait forever on a writer that never ends.
        close(fds[1]);
        reader.fd = fds[0];
        // Opening the pipe by its /dev/fd name makes the load read a stream whose size cannot be
        // known beforehand.
        p = "/dev/fd/" + std::to_string(fds[0]);
      } else {
        write_file(p, bytes);
      }
      Aut *a = AUTLoad(p.c_str());
      AUTVerify(a, "again");
      int n = AUTStateCount(a);
      for (int s = 0; s < n; ++s) {
        arcs_of(a, s);
        iter_arcs(a, s);
      }
      aut_release(a);
    });
  }
  std::string crash;
  std::vector<FatalOutcome> got = run_cases_in_child(cases, &crash);
  EXPECT_EQ(crash, "");
  EXPECT_EQ(got.size(), inputs.size());
  for (FatalOutcome &o : got) {
    // Each quoted absolute path is replaced in turn, e.g. file="/tmp/d/case.aut" becomes
    // file="PATH"; the loop ends because "PATH" does not start with a slash.
    for (size_t at; (at = o.message.find("\"/")) != std::string::npos;) {
      size_t end = o.message.find('"', at + 1);
      o.message.replace(at, end - at + 1, "\"PATH\"");
    }
  }
  return got;
}

std::string reversed_fields(const std::string &bytes, size_t from) {
  std::string r = bytes;
  // Only whole fields are reversed: with from 4 and 10 bytes, bytes 4..7 are reversed and the last
  // two stay as they are.
  for (size_t i = from; i + 4 <= r.size(); i += 4) std::reverse(r.begin() + i, r.begin() + i + 4);
  return r;
}

std::string word(uint32_t v) { return std::string((const char *)&v, 4); }
std::string fword(float v) { return std::string((const char *)&v, 4); }
uint32_t word_at(const std::string &bytes, size_t offset) {
  uint32_t v;
  // memcpy reads a field at any offset, aligned or not.
  memcpy(&v, bytes.data() + offset, 4);
  return v;
}
void set_word(std::string *bytes, size_t offset, uint32_t v) { memcpy(&(*bytes)[offset], &v, 4); }
