// Region memory allocator: the start-up state, put back for tests that
// drive the allocator on a memory source of their own.
#include <string.h>

#include "allocator/debug.h"
#include "allocator/interface.h"
#include "allocator/profile.h"
#include "allocator/region.h"

void rgn_reset_for_tests(const RgnMemorySource* source) {
  RgnRegionState* st = rgn_heap_region.state;
  memset(st, 0, sizeof *st);
  st->mode = RGNKindBest | RGNModeUnchecked;
  rgn_heap_region.method = Rgnbest;
  rgn_heap_region.origin_file = nullptr;
  rgn_heap_region.origin_line = 0;
  rgn_heap_region.source = source ? source : &rgn_sbrk_source;
  rgn_heap_region.next = nullptr;
  rgn_malloc_region = &rgn_heap_region;
  rgn_common.text_append = nullptr;
  rgn_common.number_text = nullptr;
  rgn_common.trace = nullptr;
  rgn_common.trace_fd = -1;
  rgn_configure_reset();
  rgn_debug_reset();
  rgn_profile_reset();
}
