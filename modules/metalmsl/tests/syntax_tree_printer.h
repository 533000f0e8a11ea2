// Prints a syntax tree as one S-expression line, for readable test expectations.
#pragma once

#include "msl_syntax_tree.h"

#include <string>

std::string print_syntax_tree(const MslNode* node);
std::string print_type(const MslTypeRef& type);
