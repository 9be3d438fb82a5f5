/* Preloaded (LD_PRELOAD) into a program under test: every rename that
 * succeeds is followed by a SIGTERM to the process, as if a stop came right
 * after a file was put in place. A program that holds the stop signals while
 * it puts several files in place handles the stop only after the last, so
 * the test sees whether they move as one. Not part of any program. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>

int rename(const char *from, const char *to) {
  const int rc = renameat(AT_FDCWD, from, AT_FDCWD, to);
  if (rc == 0) raise(SIGTERM);
  return rc;
}
