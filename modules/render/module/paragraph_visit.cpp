// The paragraph engine does not hand its laid-out runs to the module yet: until it does, the
// visitor refuses with a script error instead of calling back nothing.
#include "module/paragraph_visit.h"

namespace tarvo::render {

void visitParagraphRuns(Paragraph*, bind::Value) {
  tarvo_bind_throw_error(0, "p11: the paragraph engine does not report its runs in this build");
}

}  // namespace tarvo::render
