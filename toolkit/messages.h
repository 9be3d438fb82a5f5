// The toolkit's three shared services for programs: `TAMReport`, the one
// reporter of warnings and errors about input lines and files; the version
// banner and usage text behind -h and -?; and `TAMReadLogicalLine`, which
// turns physical lines into logical ones (comments dropped, escapes resolved,
// continued lines joined).
//
// The automaton and grammar libraries do not report through here: their
// errors go to the fatal hook.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Status of `TAMReport` that prints and returns; any other status is the exit
// status of the process (1 throughout the toolkit).
constexpr int kTamWarning = -1;

// Size of the work area of the line reader and of the programs' line buffers.
constexpr int kTamLineSize = 2048;

// Prints "<message> (input line <line>)" on standard error. With a status
// other than kTamWarning it then prints "Exiting." and ends the process with
// that status. The message is printed as text, never used as a format.
void TAMReport(const char *message, int line, int status);

// Formats a message (printf style, any length) and hands it to TAMReport.
void tam_reportf(int line, int status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The common options text of the usage line.
extern const char tam_common_options_text[];

// Prints the version banner and "USAGE: <program>: <common options>
// <program options>" on standard error and exits with status 1.
[[noreturn]] void TAMPrintUsage(const char *program, const char *program_options);

// Reads the next logical line of the stream into buffer (size bytes, at most
// size - 1 characters collected) and returns buffer, or null at the end of
// input when nothing was read. Each physical line read advances *counter by
// one and sets `tam_input_line` to it. "#" starts a comment; a backslash
// before "#" makes it an ordinary character, before any other character it
// is kept with it, and at the end of a line it joins the next line. A line
// of blanks (or of nothing) comes back as the empty string. A logical line
// that reaches size - 1 characters is cut there with the "Line too long"
// warning. A logical line that holds a NUL byte is not kept: it gets the
// "NUL byte in line" warning with the number of the physical line where the
// byte stood, and comes back as the empty string, all of it (the rest of a
// long physical line and the lines a final backslash joins to it
// included). A read error returns null, dropping the logical line it cut
// short: callers tell it from the end of input with ferror.
char *TAMReadLogicalLine(FILE *input, char *buffer, int size, int *counter);

// Reads a part of a physical line as fgets would (at most capacity - 1
// bytes, up to and including the newline, then a terminating NUL) and
// returns its length: 0 at the end of input, -1 when the stream failed (a
// part cut short is no part). Unlike fgets it shows a NUL byte inside the
// part, which the length then passes.
int tam_read_part(FILE *input, char *work, int capacity);

// What tam_read_line met.
enum TamLineRead {
  kTamLineRead,      // a line
  kTamLineEnd,       // the end of input, with nothing read
  kTamLineFailed,    // the stream failed to read (a folder, a device error)
  kTamLineNoMemory,  // the line outgrew the memory
  kTamLineTooLong,   // the line passed the limit
};
// Reads the next physical line, its newline kept (the last line of a file
// may have none), of at most limit bytes besides the newline. Only
// kTamLineRead leaves a usable line: a line cut short by a failure is no line.
TamLineRead tam_read_line(FILE *input, std::string *line, size_t limit);
// tam_read_line without a limit for a file the user named: false at the end
// of input. A read error ends the program with "Can't read NAME " and
// status 1 (input line: the lines read before), running out of memory with
// "memory allocation failed".
bool tam_read_input_line(FILE *input, std::string *line, const char *name, int lines_read);
