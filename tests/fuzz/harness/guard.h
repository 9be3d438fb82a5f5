// What every fuzz target shares: a guard that turns the library's fatal
// paths into a clean rejection, and scratch files.
//
// In the programs a fatal error (the fatal hook, or exit() from a toolkit
// report) ends the process. A fuzz target runs millions of inputs in one
// process, so inside a guard both return control to the guard instead: the
// fatal hook and exit() jump back to it, and the guard answers false.
//
// A jump skips everything the library would still have done, so what it held
// at that moment stays behind. The guard releases it the way the end of the
// process would: every allocation made while the guard was active and still
// live is freed (the allocator's hooks record them; the records live outside
// the heap, so they never make a leak look reachable), and streams the body
// opened and file blocks it mapped are closed and unmapped first. A body that
// returns normally is left alone: whatever it leaks is found by the leak
// checker, so leak detection keeps its meaning for every input the library
// accepts, and a rejected input frees exactly what it allocated.
//
// Objects that outlive a guard must not be created or grown inside a guard
// that may reject: build them before (fuzz_init, or a guard that must not
// fail) and only read them afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// Installs the hooks. Call once from LLVMFuzzerInitialize, before any guard.
// With TAMSEL_FUZZ_VERBOSE set in the environment every rejection is printed
// (for reproducing a finding by hand).
void fuzz_init();

// Runs body(arg) under the guard: true when it returned, false when it ended
// through the fatal hook or exit(). Guards do not nest.
bool fuzz_run(void (*body)(void *), void *arg);

template <class F>
bool fuzz_guard(F &&body) {
  using Fn = std::remove_reference_t<F>;
  return fuzz_run([](void *p) { (*static_cast<Fn *>(p))(); }, &body);
}

// Runs body(arg) like fuzz_run, and releases what the body left behind also
// when it returns, as the end of the process would: a program's main keeps
// its machines, label set and input stream to the end of the process, and
// the next input must inherit none of it. Leaks are not looked for.
bool fuzz_run_all(void (*body)(void *), void *arg);

template <class F>
bool fuzz_guard_all(F &&body) {
  using Fn = std::remove_reference_t<F>;
  return fuzz_run_all([](void *p) { (*static_cast<Fn *>(p))(); }, &body);
}

// The status the last rejected body handed to exit(), or -1 when it ended
// through the fatal hook (or returned).
int fuzz_last_exit_status();

// Caps what one guarded body may request through the library's memory hooks
// (0, the default: no cap). A body that asks for more is stopped as the
// library stops when memory runs out ("memory allocation failed"). For the
// readers whose work may rightly grow faster than their input (an expression
// can ask for an exponential machine): the fuzzer then moves on instead of
// stalling on one input.
void fuzz_set_budget(size_t bytes);

// The message of the last rejection: the text handed to the fatal hook, or
// "exit(<status>)" for a toolkit report that ended the run.
const char *fuzz_last_message();

// Reports a finding (a broken promise of the library: a wrong answer, an
// inconsistent result) and aborts, so that the fuzzer keeps the input.
[[noreturn]] void fuzz_finding(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A private scratch folder, made on first use and removed at exit.
const std::string &fuzz_scratch_dir();
// Writes the bytes to the file (created or truncated); a failure is a finding.
void fuzz_write_file(const std::string &path, const uint8_t *data, size_t size);
// The whole file; a failure is a finding.
std::string fuzz_read_file(const std::string &path);
