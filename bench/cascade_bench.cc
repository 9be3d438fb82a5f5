// Rule cascades as tamcascade composes them: the rules of benchgen's
// cascades (bench_cascade) compiled over the 26 letters, then composed along
// the plan of rewrite/cascade.h, or along the defined steps (each rule as
// compiled, the cascade minimized through codes after every composition),
// and condensed. Only the composing and condensing are timed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/workloads.h"
#include "rewrite/cascade.h"
#include "rewrite/rule_lines.h"
#include "toolkit/toolkit.h"

namespace {

// The compiled rules of one cascade, kept for every run.
class Rules {
 public:
  Rules(const std::string &kind, int n) {
    const std::string lab = bench_scratch().write("cascade.lab", bench_cascade_label_file());
    TAMBuildLabelSet(lab.c_str(), nullptr, &set_, "cascade");
    TamAlphabet *alphabet = TAMMakeAlphabet(set_);
    const std::string text = bench_cascade(kind, n, 1, "unused").rules;
    tam_rule_direction = 1;
    tam_rule_optional = 0;
    size_t from = 0;
    for (size_t to; (to = text.find('\n', from)) != std::string::npos; from = to + 1) {
      std::string line = text.substr(from, to - from);
      Aut *r = TAMCompileRewriteRule(line.data(), set_, alphabet, 0, nullptr, nullptr, nullptr);
      if (r) rules_.push_back(r);
    }
    mem_hooks.free(alphabet);
  }
  ~Rules() {
    for (Aut *r : rules_) aut_release(r);
    TAMDestroyLabelSet(set_);
  }
  std::vector<Aut *> copies() const {
    std::vector<Aut *> c;
    for (Aut *r : rules_) c.push_back(aut_basic_class.copy(r, &aut_basic_class));
    return c;
  }
  const std::vector<Aut *> &rules() const { return rules_; }

 private:
  TamLabelSet *set_ = nullptr;
  std::vector<Aut *> rules_;
};

void run(benchmark::State &state, const char *kind, bool defined) {
  Rules rules(kind, (int)state.range(0));
  const int n = (int)rules.rules().size();
  const RwtCascadePlan plan = defined ? rwt_cascade_defined_plan(n)
                                      : rwt_cascade_plan(rules.rules().data(), n);
  int states = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Aut *> c = rules.copies();
    state.ResumeTiming();
    Aut *cascade = TAMCondense(RWTComposeCascade(c.data(), n, plan), AUTConsume);
    state.PauseTiming();
    states = AUTStateCount(cascade);
    aut_release(cascade);
    state.ResumeTiming();
  }
  state.counters["states"] = states;
  state.counters["condense_from"] = plan.condense_from;
}

void BM_CascadeDm(benchmark::State &state) { run(state, "dm", false); }
void BM_CascadeMixed(benchmark::State &state) { run(state, "mixed", false); }
void BM_CascadeInsert(benchmark::State &state) { run(state, "insert", false); }
void BM_CascadeDmDefinedSteps(benchmark::State &state) { run(state, "dm", true); }
void BM_CascadeMixedDefinedSteps(benchmark::State &state) { run(state, "mixed", true); }

BENCHMARK(BM_CascadeDm)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CascadeMixed)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CascadeInsert)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CascadeDmDefinedSteps)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CascadeMixedDefinedSteps)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
