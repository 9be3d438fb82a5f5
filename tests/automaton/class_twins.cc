// Test helpers: classes that resemble "basic" and the basic-copy printer.
#include "tests/automaton/class_twins.h"

AutClass make_basic_twin(const char *name, uint32_t drop, uint32_t extra) {
  AutClass c = aut_basic_class;
  c.name = name;
  c.flags = (aut_basic_class.flags & ~(0xffffu | AUTClassFlagsKnown)) | extra;
  if (drop & AUTClassHasSettype) c.settype = aut_no_settype;
  if (drop & AUTClassHasSetstart) c.setstart = aut_no_setstart;
  if (drop & AUTClassHasSetfinal) c.setfinal = aut_no_setfinal;
  if (drop & AUTClassHasSetpotential) c.setpotential = aut_no_setpotential;
  if (drop & AUTClassHasAddstates) c.addstates = aut_no_addstates;
  if (drop & AUTClassHasDeletestates) c.deletestates = aut_no_deletestates;
  if (drop & AUTClassHasSetarcs) c.setarcs = aut_no_setarcs;
  if (drop & AUTClassHasAddarcs) c.addarcs = aut_no_addarcs;
  if (drop & AUTClassHasSetprops) c.setprops = aut_no_setprops;
  return c;
}

Aut *twin_from_text(AutClass *cls, const std::string &text) {
  Aut *b = aut_from_text(text);
  // The basic copy slot builds the machine under the class it is given; a
  // twin without mutators still gets its states through basic's own slots.
  Aut *t = aut_basic_class.copy(b, &aut_basic_class);
  t->cls = cls;
  aut_release(b);
  return t;
}

std::string basic_text(Aut *a) {
  Aut *b = aut_basic_class.copy(a, &aut_basic_class);
  std::string text = aut_to_text(b);
  aut_release(b);
  return text;
}
