// Test helpers for stored machines: loading many (possibly broken) file
// bodies in one child process, from a file or from a pipe, and building
// expected bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fatal_child.h"

// Loads each input with AUTLoad in one child process (from a file in dir or
// through a pipe), then uses the machine all through: verified, and every
// state's arcs read through the arcs slot and an iterator. Returns each
// case's outcome with quoted absolute paths in messages replaced by "PATH";
// a crash of the child fails the test.
std::vector<FatalOutcome> load_inputs(const std::string &dir, const std::vector<std::string> &inputs,
                                      bool from_pipe);

// Every byte from `from` on of the 4-byte fields reversed.
std::string reversed_fields(const std::string &bytes, size_t from = 4);

// 4-byte fields in native order.
std::string word(uint32_t v);
std::string fword(float v);
uint32_t word_at(const std::string &bytes, size_t offset);
void set_word(std::string *bytes, size_t offset, uint32_t v);
