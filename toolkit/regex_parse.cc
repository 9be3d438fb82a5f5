// The expression parser.
//
// The stack holds what an LR parser of the grammar would hold, one item per
// grammar symbol: open parentheses, pending "!" marks, the sequence built so
// far in each group, and pending binary operators with their left operands.
// `depth` counts the entries an LR stack would need (its bottom state
// included), which is what the stack limit applies to.
//
// A run of unions a|b|c|... and the elements of a sequence are combined as a
// balanced tree, (a|b)|(c|d) rather than ((a|b)|c)|d: both operations are
// associative, so the language is the same, but every operator removes the
// epsilons of its whole result, and a left-leaning chain would pass the
// growing machine through that again for each operand (quadratic in the
// number of words of a long alternation). The operators never report
// anything, so nothing else can tell the orders apart. The tree is built as
// the operands come in, so that a long run keeps a few partial results
// instead of every operand (the operators condense large results of
// unions). Where toolkit/regex_paths.h does not allow it, runs are combined
// left to right, as the grammar's rules combine them.
#include "toolkit/regex_parse.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/globals.h"
#include "toolkit/regex_ops.h"
#include "toolkit/regex_paths.h"
#include "toolkit/regex_scan.h"
#include "toolkit/regex_steps.h"

Aut *tam_parse_result = nullptr;

namespace {

// Parse errors reported so far (never reset).
int parse_errors = 0;

// The tokens of the expression being compiled, as the scanner gave them:
// kept while a second parse of the same tokens may follow (see
// TAMCompileRegex), then read again in the same order, so that the scanner
// and the symbol compiler run once and report nothing twice.
class Tokens {
 public:
  // Keeps the tokens the scanner gives from now on.
  void keep() { keeping_ = true; }
  // The kept tokens are read again from the first; the symbol machines are
  // handed over as they were made.
  void replay() {
    keeping_ = false;
    replaying_ = true;
    next_ = 0;
  }
  ~Tokens() {
    for (; next_ < list_.size(); ++next_)
      if (list_[next_].symbol != nullptr) aut_release(list_[next_].symbol);
  }

  int next() {
    if (replaying_) {
      Token &t = list_[next_++];
      tam_scanner.power = t.power;
      tam_scanner.symbol = t.symbol;
      t.symbol = nullptr;
      return t.code;
    }
    const int code = tam_next_token();
    if (keeping_) {
      Aut *symbol = code == TAMTokenSymbol && tam_scanner.symbol != nullptr
                        ? regex_basic_copy(tam_scanner.symbol)
                        : nullptr;
      list_.push_back(Token{code, tam_scanner.power, symbol});
    }
    return code;
  }

 private:
  struct Token {
    int code;
    int power;
    Aut *symbol;  // a copy of the symbol's machine
  };
  std::vector<Token> list_;
  size_t next_ = 0;
  bool keeping_ = false, replaying_ = false;
};

// The tokens of the compilation under way (TAMCompileRegex sets it before
// it parses), or nullptr for the scanner's own.
Tokens *tokens = nullptr;

int next_token() { return tokens != nullptr ? tokens->next() : tam_next_token(); }

// The constructions of the compilation under way (TAMCompileRegex sets it
// before it parses), or nullptr.
const TamRegexPathScope *scope = nullptr;

// Whether the machine of a whole expression is to be parsed again without
// the constructions that can renumber it: an acyclic costless result that
// one of them may have numbered otherwise. Asked before the final
// condensing too, which such a machine is spared: it would be thrown away.
bool parse_again(Aut *m) {
  return scope != nullptr && scope->may_renumber() && scope->renumbered(m) &&
         regex_costless_acceptor(m) && AUTQueryProps(m, AUTPropAcyclic) != 0;
}

enum ItemKind { kOpen, kBang, kSeq, kPending };

// The operands of a run of one associative operator, combined into the
// balanced tree that pairing them level by level, left to right, would give
// ((a b)(c d))((e f) g) ...: each block of 2^k operands is combined as soon
// as it is complete, as the digits of a binary counter carry, and the blocks
// left at the end are combined from the smallest up. At most log2(n) partial
// results are kept.
class Run {
 public:
  explicit Run(Aut *(*op)(Aut *, Aut *, int) = nullptr) : op_(op) {}
  void push(Aut *m) {
    if (!blocks_.empty() && !tam_path_allowed(TAMPathBalancedRuns)) {
      // Left to right: each operand joins the result so far.
      blocks_.back().first = op_(blocks_.back().first, m, AUTConsume);
      return;
    }
    blocks_.push_back({m, 1});
    while (blocks_.size() >= 2 && blocks_.back().second == blocks_[blocks_.size() - 2].second) {
      auto [right, weight] = blocks_.back();
      blocks_.pop_back();
      blocks_.back().first = op_(blocks_.back().first, right, AUTConsume);
      blocks_.back().second = 2 * weight;
    }
  }
  Aut *first() const { return blocks_.front().first; }
  Aut *finish() {
    Aut *r = blocks_.back().first;
    for (size_t i = blocks_.size() - 1; i-- > 0;) r = op_(blocks_[i].first, r, AUTConsume);
    blocks_.clear();
    return r;
  }

 private:
  Aut *(*op_)(Aut *, Aut *, int);
  std::vector<std::pair<Aut *, size_t>> blocks_;
};

struct Item {
  ItemKind kind;
  // The elements of a sequence, the operands so far of a run of unions, or
  // the left operand of another pending operator (its first and only one).
  Run run;
  int op;  // the pending operator's token
};

// Binding level of the binary operators, loosest first.
int level(int token) {
  switch (token) {
    case TAMTokenUnion: return 2;
    case TAMTokenIntersect: return 3;
    case TAMTokenDifference: return 4;
    case TAMTokenCross: return 5;
    case TAMTokenCompose: return 6;
    default: return 0;
  }
}

// The binary operators other than "|" (whose runs are combined whole).
Aut *apply_binary(int op, Aut *left, Aut *right) {
  switch (op) {
    case TAMTokenIntersect: return TAMConjoin(left, right, AUTConsume);
    case TAMTokenDifference: return TAMSubtract(left, right, AUTConsume);
    case TAMTokenCross: return TAMCrossProduct(left, right, AUTConsume);
    default: return TAMPipe(left, right, AUTConsume);
  }
}

class Parser {
 public:
  void run() {
    int token = next_token();
    for (;;) {
      token = shift_operand(token);
      token = after_operand();
      for (;;) {
        if (token == TAMTokenEnd) {
          if (open_groups_ > 0) tam_parse_error("parse error");
          Aut *m = close_group();
          tam_parse_result = parse_again(m) ? m : TAMCondense(m, AUTConsume);
          return;
        }
        if (token == TAMTokenClose) {
          if (open_groups_ == 0) tam_parse_error("parse error");
          operand_ = close_group();
          grow(1);  // ")"
          stack_.pop_back();  // "("
          --open_groups_;
          depth_ -= 2;
          token = after_operand();
          continue;
        }
        if (int l = level(token)) {
          const bool run = token == TAMTokenUnion;
          reduce_pending(l, run);
          if (run && !stack_.empty() && stack_.back().kind == kPending &&
              stack_.back().op == TAMTokenUnion) {
            // One more operand of the run: as if reduced and the "|" shifted.
            stack_.back().run.push(operand_);
            --depth_;
          } else {
            stack_.push_back(Item{kPending, Run(run ? TAMUnite : nullptr), token});
            stack_.back().run.push(operand_);
            grow(1);  // the operator
          }
          operand_ = nullptr;
          token = next_token();
          break;
        }
        if (token == TAMTokenSymbol || token == TAMTokenOpen || token == TAMTokenComplement) {
          // The next element of the sequence begins.
          reduce_pending(0);
          append_to_sequence();
          break;
        }
        tam_parse_error("parse error");
      }
    }
  }

 private:
  std::vector<Item> stack_;
  Aut *operand_ = nullptr;  // the exp on top of the stack
  int depth_ = 1;           // the LR stack's bottom state
  int open_groups_ = 0;

  void grow(int n) {
    depth_ += n;
    if (depth_ > kTamParseStackLimit) tam_parse_error("parser stack overflow");
  }

  // Shifts tokens until an exp stands on top: "(" and "!" stack up, a
  // symbol's machine becomes the operand. Returns nothing new: the next
  // token is read by after_operand.
  int shift_operand(int token) {
    for (;;) {
      switch (token) {
        case TAMTokenSymbol:
          grow(1);
          operand_ = tam_scanner.symbol;
          tam_scanner.symbol = nullptr;
          return token;
        case TAMTokenOpen:
          grow(1);
          stack_.push_back(Item{kOpen, Run(), 0});
          ++open_groups_;
          break;
        case TAMTokenComplement:
          grow(1);
          stack_.push_back(Item{kBang, Run(), 0});
          break;
        default:
          tam_parse_error("parse error");
      }
      token = next_token();
    }
  }

  // With an exp on top: applies the pending "!" marks (they need no
  // lookahead), then the postfix operators that follow; returns the first
  // token that is none of them.
  int after_operand() {
    while (!stack_.empty() && stack_.back().kind == kBang) {
      stack_.pop_back();
      --depth_;
      operand_ = TAMComplement(operand_, tam_regex_labels, AUTConsume);
    }
    for (;;) {
      int token = next_token();
      switch (token) {
        case TAMTokenStar:
        case TAMTokenPlus:
          grow(1);
          operand_ = TAMKleene(operand_, token == TAMTokenPlus, AUTConsume);
          --depth_;
          break;
        case TAMTokenOptional:
          grow(1);
          operand_ = TAMOptional(operand_, AUTConsume);
          --depth_;
          break;
        case TAMTokenPower:
          grow(1);
          operand_ = TAMRepeat(operand_, tam_scanner.power, AUTConsume);
          --depth_;
          break;
        default:
          return token;
      }
    }
  }

  // Applies the pending operators on top of the stack that bind at least as
  // tightly as the level (all of them for level 0); with keep_run, a run of
  // unions stays open for the next operand.
  void reduce_pending(int min_level, bool keep_run = false) {
    while (!stack_.empty() && stack_.back().kind == kPending &&
           level(stack_.back().op) >= min_level) {
      Item &item = stack_.back();
      if (item.op == TAMTokenUnion) {
        if (keep_run) return;
        item.run.push(operand_);
        operand_ = item.run.finish();
      } else {
        operand_ = apply_binary(item.op, item.run.first(), operand_);
      }
      stack_.pop_back();
      depth_ -= 2;
    }
  }

  // seq := exp, or seq := seq exp (catenated as a balanced tree).
  void append_to_sequence() {
    if (!stack_.empty() && stack_.back().kind == kSeq) {
      stack_.back().run.push(operand_);
      --depth_;
    } else {
      stack_.push_back(Item{kSeq, Run(TAMCatenate), 0});
      stack_.back().run.push(operand_);
    }
    operand_ = nullptr;
  }

  // Before ")" or the end: the group's last exp joins its sequence, whose
  // elements are catenated; returns the machine of the group.
  Aut *close_group() {
    reduce_pending(0);
    append_to_sequence();
    Aut *seq = stack_.back().run.finish();
    stack_.pop_back();
    return seq;
  }
};

}  // namespace

void tam_parse() {
  Parser parser;
  parser.run();
}

Aut *TAMCompileRegex(const char *text, TamLabelSet *set) {
  const char *p = text;
  if (p != nullptr)
    while (isspace((unsigned char)*p)) ++p;
  if (p == nullptr || *p == '\0') return TAMEpsilonMachine();
  tam_regex_labels = set;
  tam_parse_result = nullptr;
  TamRegexPathScope paths(text);
  Tokens kept;
  tokens = &kept;
  scope = &paths;
  if (paths.may_renumber()) kept.keep();
  tam_scan_begin(text);
  tam_parse();
  Aut *result = tam_parse_result;
  if (parse_again(result)) {
    // An acyclic result that a renumbering construction may have numbered
    // otherwise (left uncondensed where that showed before the final
    // condensing): the same tokens parsed again without those constructions.
    aut_release(result);
    paths.keep_numbering();
    kept.replay();
    tam_parse();
    result = tam_parse_result;
  }
  scope = nullptr;
  tokens = nullptr;
  tam_parse_result = nullptr;
  return result;
}

void tam_parse_error(const char *message) {
  const char *start = tam_scanner.start;
  const char *cursor = tam_scanner.cursor;
  fprintf(stderr, "%s line %d, approximately %d characters from the beginning of string:\n",
          message, tam_input_line, (int)(cursor - start));
  fputs(start, stderr);
  fputc('\n', stderr);
  // The caret line is made whole and written at once: standard error is
  // unbuffered, and a long expression must not cost one write per character.
  std::string caret(start, (size_t)(cursor - start));
  for (char &c : caret)
    if (c != '\n') c = '-';
  caret += "^\n";
  fwrite(caret.data(), 1, caret.size(), stderr);
  // No error is ever recovered from: the first one ends the run.
  ++parse_errors;
  fputs("Too many errors: compiled machines are probably not what you want.\n", stderr);
  fputs("Exiting.\n", stderr);
  exit(1);
}
