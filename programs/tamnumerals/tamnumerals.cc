// tamnumerals: turns a compiled number grammar into a transducer that
// expands digit strings into number words.
//
// The grammar automaton (the operand, or standard input) relates number
// words to value symbols, the labels of the class "numval" ("2* 10^1" for
// twenty). The program reduces it to a bimorphism between the words and the
// values, composes it with three fragment transducers (unit/decade
// inversion with -g, power interpretation, number factorisation) that turn
// the values into one multiplier per decimal position, maps the multipliers
// onto digits with the rule "[multiplier] => [digits]", and adds the
// optional comma, filter and decimal machines. The result reads digits and
// writes words.
//
// The fragments are text automata in the folder $TAMFRAGDIR (by default the
// installation's lib/tamsel-3/Fragments); each is
// compiled by the outside program autcompile into a file of a private
// temporary folder of $TMPDIR and loaded from there.
//
// A stop (SIGINT, SIGTERM, SIGHUP) while autcompile runs is passed on to it
// and waits for its end, then the folder and what it holds are removed: a
// stopped run leaves nothing behind. An autcompile ended by a stop signal
// (say SIGXFSZ past the file size limit) ends this program by that signal
// too.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "automaton/dst/tempfiles.h"
#include "programs/common/frame.h"
#include "rewrite/rule_lines.h"

extern char **environ;

namespace {

const char kOptions[] = "l:S:d2?hvF:sc:gL:i:D:";
const char kOptionsText[] =
    "\t[-v (show stages of compilation)]\n\t[-c commaaut]\n\t[-g (German swap)]\n\t[-L "
    "linguistic filter AUT]\n\t[-i (dump intermediate file)]\n\t[-D decimal model "
    "aut]\n\t[compiled grammar]";

const char kDefaultTempDir[] = "/usr/tmp";
// The fragments' folder under the installation prefix, relative to the
// program's own folder (PREFIX/bin), and the configured one.
const char kFragmentSubfolder[] = "lib/tamsel-3/Fragments";
#ifndef TAMSEL_FRAGMENT_DIR
#define TAMSEL_FRAGMENT_DIR "/usr/local/lib/tamsel-3/Fragments"
#endif
const char kDefaultFragmentDir[] = TAMSEL_FRAGMENT_DIR;
const char kCompiler[] = "autcompile";

// The bimorphism: B1 keeps only the value symbols of a string, B2 only the
// others.
const char kValuesOnly[] = "((([<sigma>]-[numval]):[<epsilon>])|[numval])*";
const char kWordsOnly[] = "(([numval]:[<epsilon>])|([<sigma>]-[numval]))*";
const char kMultiplierRule[] = "[multiplier] => [digits]";
// The names that the patterns above use, and what the user must define.
const char *const kNeededNames[] = {"digits", "numval", "multiplier", "<sigma>", "<epsilon>",
                                    "<boundary>", nullptr};
const char kNeeds[] =
    "tamnumerals needs the class digits (the digits 0 to 9, in this order) and the special "
    "symbols of tamsymbols -L (numval, multiplier, <sigma>, <boundary>), and <epsilon>";
const char kDecimalBoundary[] = "[<boundary>]?([<sigma>]-[digits])*[<boundary>]";

// Every step consumes its first operand; the second stays the caller's.
Aut *pipe(Aut *a, Aut *b) { return AUTPipeMode(a, b, AUTConsume); }
Aut *swap(Aut *a) { return AUTSwapSides(a, AUTConsume); }
Aut *minimize(Aut *a) { return AUTMinimizeEncoded(a, AUTConsume); }

// An environment variable, or the default when it is unset or empty.
std::string env_or(const char *name, const char *fallback) {
  const char *v = getenv(name);
  return v && *v ? v : fallback;
}

// $TMPDIR; unset, the traditional /usr/tmp where that folder exists, else
// the platform's temporary folder (most systems no longer have /usr/tmp).
std::string temp_folder() {
  struct stat st;
  const bool traditional = stat(kDefaultTempDir, &st) == 0 && S_ISDIR(st.st_mode);
  return env_or("TMPDIR", traditional ? kDefaultTempDir : P_tmpdir);
}

// The folder of the running program, "" when it cannot be told.
std::string own_folder() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  std::string self(buf.data(), (size_t)n);
  size_t slash = self.rfind('/');
  return slash == std::string::npos ? "" : self.substr(0, slash);
}

// The default fragment folder: PREFIX/lib/tamsel-3/Fragments beside the
// PREFIX/bin that holds this program, so that an installation works
// wherever it was installed (and the build folder, which has the same
// layout); the configured installation's folder when there is none.
std::string default_fragment_folder() {
  std::string folder = own_folder();
  size_t slash = folder.rfind('/');
  if (slash != std::string::npos) {
    std::string beside = folder.substr(0, slash) + "/" + kFragmentSubfolder;
    struct stat st;
    if (stat(beside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return beside;
  }
  return kDefaultFragmentDir;
}

// Runs autcompile with the arguments, found on PATH or, failing that,
// beside this program; no shell sees the arguments. Waits for it: a run
// that cannot start, fails or is killed ends the program with status 1,
// except that one ended by a stop signal ends it by the same signal.
//
// The search of PATH tries every folder; whatever stopped it from starting
// a program (none there, a folder it may not enter, a file of that name it
// may not run), the one beside this program is tried next, as a shell
// tries the next folder. When that one is not there either, the message is
// the search's.
void run_compiler(const std::vector<std::string> &args, const std::string &fragment) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(kCompiler));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = aut_child_spawn(&pid, kCompiler, true, argv.data(), environ);
  if (rc != 0) {
    const std::string folder = own_folder();
    if (!folder.empty()) {
      const std::string sibling = folder + "/" + kCompiler;
      const int beside = aut_child_spawn(&pid, sibling.c_str(), false, argv.data(), environ);
      if (beside != ENOENT) rc = beside;
    }
  }
  if (rc != 0) tam_reportf(0, 1, "Can't run %s: %s ", kCompiler, strerror(rc));
  const int status = aut_child_wait(pid);
  if (status == -1) tam_reportf(0, 1, "Can't wait for %s: %s ", kCompiler, strerror(errno));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGXFSZ) aut_temp_stop(sig);
    tam_reportf(0, 1, "%s was killed by signal %d on %s ", kCompiler, sig, fragment.c_str());
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    tam_reportf(0, 1, "%s failed (exit status %d) on %s ", kCompiler, WEXITSTATUS(status),
                fragment.c_str());
}

// Where the fragments come from and where they are compiled to.
struct Fragments {
  std::string folder;       // $TAMFRAGDIR
  std::string temp_folder;  // $TMPDIR
};

// Compiles one fragment file with autcompile into a fresh temporary folder,
// loads the transducer and removes the file and the folder. Both are
// pending from the start (the file before autcompile makes it), so that a
// run that ends early (a fatal error exits the process, a signal stops it)
// removes them too.
Aut *load_fragment(const Fragments &where, const char *name) {
  std::string folder = where.temp_folder + "/tamnb.XXXXXX";
  if (!aut_temp_create_dir(&folder))
    tam_reportf(0, 1, "Can't create a temporary folder in %s: %s ", where.temp_folder.c_str(),
                strerror(errno));
  const std::string path = folder + "/fragment.aut";
  if (!aut_temp_expect(path))
    tam_reportf(0, 1, "Can't create a temporary file in %s: %s ", folder.c_str(),
                strerror(errno));
  // A path that begins with "-" would read as an option.
  std::string fragment = where.folder + "/" + name;
  if (fragment[0] == '-') fragment = "./" + fragment;
  run_compiler({"-i", tam_basic_labels_file, "-o", tam_basic_labels_file, "-t", "-F", path,
                fragment},
               fragment);
  Aut *f = AUTLoad(path.c_str());
  aut_temp_remove(path);
  aut_temp_remove(folder);
  return f;
}

// An automaton named by an option, loaded when the option is met; a second
// use of the option replaces the first machine.
void load_option_machine(Aut **slot, const char *path) {
  Aut *a = AUTLoad(path);
  if (*slot) aut_release(*slot);
  *slot = a;
}

void progress(bool on, const char *text) {
  if (on) fputs(text, stderr);
}

// The run's state lives to the end of the process.
TamFrame frame;

// What the options ask for besides the frame's own letters. The machines
// are loaded when their option is met.
struct Request {
  Aut *comma = nullptr;          // -c
  Aut *filter = nullptr;         // -L
  Aut *decimal = nullptr;        // -D
  char *intermediate = nullptr;  // -i
  bool flip = false;             // -g
};

Request read_options(int argc, char **argv) {
  Request r;
  for (int c; (c = tam_frame_getopt(&frame, argc, argv, kOptions)) != -1;) {
    switch (c) {
      case 's':
        break;  // accepted without effect
      case 'c':
        load_option_machine(&r.comma, optarg);
        break;
      case 'g':
        r.flip = true;
        break;
      case 'L':
        load_option_machine(&r.filter, optarg);
        break;
      case 'i':
        tam_require_output_name('i', optarg);
        r.intermediate = tam_copy_argument(r.intermediate, optarg);
        break;
      case 'D':
        load_option_machine(&r.decimal, optarg);
        break;
      default:
        tam_frame_option(&frame, c);
    }
  }
  return r;
}

// Checks that the operand opens, builds the label set, and loads the
// grammar automaton (the operand, or standard input).
Aut *load_grammar(int argc, char **argv) {
  tam_frame_require_labels(&frame);
  // The operand must open; the grammar itself is loaded as an automaton.
  tam_frame_open_input(&frame, argc, argv);
  const char *grammar_path = frame.input == stdin ? nullptr : argv[optind];
  if (frame.input != stdin) fclose(frame.input);
  frame.input = nullptr;
  tam_frame_load_labels(&frame);
  tam_frame_require_names(kNeededNames, kNeeds);
  return AUTLoad(grammar_path);
}

// The grammar reduced to the bimorphism: words on the input side, values on
// the output side.
Aut *bimorphism(Aut *g, bool verbose) {
  progress(verbose, "Computing bimorphism ... ");
  Aut *values_only = TAMCompileRegex(kValuesOnly, tam_label_set);
  Aut *words_only = TAMCompileRegex(kWordsOnly, tam_label_set);
  progress(verbose, "done.\n");
  g = swap(pipe(g, values_only));
  g = swap(pipe(g, words_only));
  aut_release(values_only);
  aut_release(words_only);
  return g;
}

// The value symbols to one multiplier per decimal position through the
// fragments (the unit/decade inversion first with -g); afterwards the
// multipliers are on the input side.
Aut *values_to_multipliers(Aut *g, const Fragments &where, bool flip, bool verbose) {
  if (flip) {
    progress(verbose, "Compiling unit/decade inverting transducer ...");
    Aut *f = load_fragment(where, "NBGmcFlip.asc");
    progress(verbose, "done\n");
    g = minimize(pipe(g, f));
    aut_release(f);
  }

  progress(verbose, "Compiling power interpreting transducer ...");
  Aut *f = load_fragment(where, "NBPowerInterp.asc");
  progress(verbose, "done\n");
  g = swap(minimize(pipe(g, f)));
  aut_release(f);

  // The factorisation reads before the multipliers. The composition
  // consumes the fragment; the machine it was composed with goes now.
  progress(verbose, "Compiling number factorization transducer ...");
  f = load_fragment(where, "NBFactors.asc");
  progress(verbose, "done\n");
  Aut *multipliers = g;
  g = swap(minimize(pipe(f, multipliers)));
  aut_release(multipliers);
  return g;
}

// The multipliers to digits by the rule "[multiplier] => [digits]": words on
// the input side, digits on the output.
Aut *multipliers_to_digits(Aut *g, TamAlphabet *alphabet, bool verbose) {
  progress(verbose, "Compiling multiplier expression ...");
  std::vector<char> rule_text(kMultiplierRule, kMultiplierRule + sizeof kMultiplierRule);
  Aut *rule = TAMCompileRewriteRule(rule_text.data(), tam_label_set, alphabet, 0, nullptr,
                                    nullptr, nullptr);
  progress(verbose, "done.\n");
  if (rule == nullptr) tam_reportf(0, 1, "Can't compile the rule %s ", kMultiplierRule);
  g = minimize(pipe(g, rule));
  aut_release(rule);
  return g;
}

// G or G followed by the decimal model over (boundary pattern, G)*. The
// decimal model is consumed.
Aut *add_decimals(Aut *g, Aut *decimal, bool verbose) {
  Aut *boundary = TAMCompileRegex(kDecimalBoundary, tam_label_set);
  progress(verbose, "Compiling decimal expression ... ");
  Aut *k = AUTKleene(AUTCatenate(boundary, g, AUTConsume), 0, AUTConsume);
  Aut *x = AUTPipeMode(decimal, k, AUTConsume);
  aut_release(k);
  Aut *y = AUTCatenate(g, x, AUTNorm);
  aut_release(x);
  g = AUTUnite(g, y, AUTConsume);
  aut_release(y);
  progress(verbose, "done.\n");
  return g;
}

}  // namespace

int main(int argc, char **argv) {
  Fragments where;
  where.temp_folder = temp_folder();
  const char *fragdir = getenv("TAMFRAGDIR");
  where.folder = fragdir && *fragdir ? fragdir : default_fragment_folder();

  tam_frame_init(&frame, argv, kOptionsText);
  Request request = read_options(argc, argv);
  const bool verbose = frame.verbose != 0;
  Aut *g = bimorphism(load_grammar(argc, argv), verbose);

  if (request.intermediate) {
    progress(verbose, "Dumping intermediate file.\n");
    AUTDump(request.intermediate, g);
  }

  g = values_to_multipliers(g, where, request.flip, verbose);
  TamAlphabet *alphabet = TAMMakeAlphabet(tam_label_set);
  g = multipliers_to_digits(g, alphabet, verbose);

  if (request.comma) {
    progress(verbose, "Composing comma aut...");
    g = pipe(g, request.comma);
    aut_release(request.comma);
    progress(verbose, "done.\n");
  }

  // Digits to words.
  g = swap(g);

  if (request.filter) {
    progress(verbose, "Composing linguistic filter aut...");
    g = pipe(g, request.filter);
    progress(verbose, "done.\n");
    aut_release(request.filter);
  }

  if (request.decimal) g = add_decimals(g, request.decimal, verbose);

  g = minimize(AUTDropEpsilonsMode(g, AUTConsume));
  progress(verbose, "Dumping ... ");
  tam_frame_write(&frame, g, false);
  progress(verbose, "done.\n");
  aut_release(g);
  tam_frame_finish(&frame, false);
  mem_hooks.free(alphabet);
  mem_hooks.free(request.intermediate);
  return 0;
}
