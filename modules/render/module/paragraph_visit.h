// The paragraph run visitor behind the script function "p11": for each laid-out run of the
// paragraph, callback(line number, run object); at the end of each line, callback(line, null).
#pragma once

#include "bind/wire.h"
#include "module/paragraph_bindings.h"

namespace tarvo::render {

void visitParagraphRuns(Paragraph* paragraph, bind::Value callback);

}  // namespace tarvo::render
