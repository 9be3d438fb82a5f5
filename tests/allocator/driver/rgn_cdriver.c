/* A C program linked with the replacement malloc, for the lean methods:
 * nothing allocates before main, so a pool region takes its element size
 * from the first malloc here and a last-block region sees only this
 * program's stack of blocks.  It writes only with write(2) and answers "ok".
 *
 *   rgn_cdriver pool   elements of 24 bytes: allocate, release, reuse
 *   rgn_cdriver last   blocks released last first; the newest resized
 *   rgn_cdriver basic  malloc, calloc, realloc and free
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures;

static void check(int ok, const char* what) {
  if (ok) return;
  ++failures;
  if (write(2, what, strlen(what)) < 0 || write(2, "\n", 1) < 0) failures += 0;
}

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "basic";
  if (!strcmp(what, "pool")) {
    char* e[100];
    for (int i = 0; i < 100; ++i) {
      e[i] = malloc(24);
      check(e[i] != NULL, "pool element");
      memset(e[i], i, 24);
    }
    check(malloc(40) == NULL, "another size is refused");
    for (int i = 0; i < 100; i += 2) free(e[i]);
    for (int i = 0; i < 100; i += 2) check(malloc(24) != NULL, "pool reuse");
    for (int i = 1; i < 100; i += 2) check(e[i][23] == i, "pool contents");
  } else if (!strcmp(what, "last")) {
    char* a = malloc(100);
    char* b = malloc(200);
    memset(b, 7, 200);
    b = realloc(b, 5000);
    check(b != NULL && b[199] == 7, "last realloc");
    free(b);
    char* c = malloc(100);
    check(c == b, "last reuse");
    free(a); /* not the newest: stays as it is */
    free(c);
  } else {
    for (int n = 1; n < 5000; n += 13) {
      char* p = malloc((size_t)n);
      check(p != NULL && ((uintptr_t)p & 15) == 0, "malloc");
      memset(p, 3, (size_t)n);
      p = realloc(p, (size_t)n * 3);
      check(p != NULL && p[n - 1] == 3, "realloc");
      free(p);
    }
    char* z = calloc(7, 9);
    for (int i = 0; i < 63; ++i) check(z[i] == 0, "calloc");
    free(z);
  }
  if (failures) return 1;
  if (write(1, "ok\n", 3) != 3) return 1;
  return 0;
}
