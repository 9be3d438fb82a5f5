// Test support: many calls that may end through the fatal hook, checked in
// one child process instead of one death test each (death tests are slow
// under the sanitizers).
//
// In the child the fatal hook throws instead of exiting, so each case ends
// either normally or with the message the default hook would have printed.
// A crash (a signal, or the child exiting by itself) ends the child; the
// cases before it keep their results and `crash` says which case it was.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct FatalOutcome {
  bool fatal = false;   // the case ended through the fatal hook
  std::string message;  // then the printed text: "ERROR: <msg>.\n"
};

std::vector<FatalOutcome> run_cases_in_child(const std::vector<std::function<void()>> &cases,
                                             std::string *crash);
