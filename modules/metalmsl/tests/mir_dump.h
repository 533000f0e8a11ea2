// Prints MIR records as compact S-expressions, for readable test expectations.
#pragma once

#include "msl_mir.h"

#include <string>

std::string dump_expr(const MslExpr* expr);
std::string dump_stmt(const MslStmt* statement);
std::string dump_stmt_list(const MslStmtList& list);
// Every table of the program, one record a line.
std::string dump_program(const MslProgram& program);
