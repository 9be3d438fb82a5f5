// The text of one cost, as every program reads a cost that stands alone in
// its input or on its command line (autcompile's text automata, autop's -w,
// tamarcs' final costs): one reading, so that a cost one program takes the
// others take too. (Costs inside symbol strings follow the expression
// language's own rules.)
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

// Reads text as a cost into *cost; false when it is none. A cost is a
// decimal number, as 1.5, -2 or 1e-3, read straight to the nearest float,
// the one autprint checks its text against: every text that rounds to a
// finite float is a cost, up to the largest (3.4028235e38); from the halfway
// point to the next power of two on, the text overflows to +Infinity and is
// refused. strtof's other forms (hexadecimal, leading white space, "inf",
// "nan") are refused, and so are characters after the number.
inline bool aut_read_cost(const std::string &text, float *cost) {
  const bool decimal = !text.empty() && strchr("0123456789+-.", text[0]) != nullptr &&
                       text.find_first_of("xX") == std::string::npos;
  if (!decimal) return false;
  char *end = nullptr;
  const float v = strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *cost = v;
  return true;
}
