// Prints MIR records as compact S-expressions.
#include "mir_dump.h"

#include <cstdio>
#include <string>

namespace {

// Turns MIR records into text that a test can compare as a string. The kind tag of a record picks
// the struct it is cast to, so the tag must match the real record. dump_expr recurses through
// operands, dump_stmt and dump_stmt_list call each other for nested bodies, and dump_program walks
// the tables in a fixed order, using them for initializers and function bodies. No state is kept
// between calls. The typed helper adds a colon and the type name when the expression has one, so a
// sum may read (+ a b):float.
std::string typed(std::string text, const MslExpr* expr) {
  if (expr->type[0]) text += std::string(":") + expr->type;
  return text;
}

// The space goes before each argument, so the result can be glued straight onto a head: no
// arguments gives (f), two give (f a b), with no stray blank.
std::string call_arguments(MslExpr* const* args, int32_t count) {
  std::string out;
  for (int32_t i = 0; i < count; ++i) out += " " + dump_expr(args[i]);
  return out;
}

// %g keeps six significant digits and drops trailing zeros: 0.5 gives 0.5 and 2.0 gives 2. Values
// that differ only past the sixth digit print alike.
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string dump_expr(const MslExpr* expr) {
  // A placeholder keeps absent operands in their position, so a loop without a condition still
  // shows which slot is empty.
  if (!expr) return "_";
  switch (expr->kind) {
    case MSL_EXPR_INT: return typed(std::to_string(static_cast<const MslIntExpr*>(expr)->value), expr);
    // A float of 2.0 prints as 2, just like an integer, so the type suffix is what tells the two
    // apart.
    case MSL_EXPR_FLOAT: return typed(number(static_cast<const MslFloatExpr*>(expr)->value), expr);
    case MSL_EXPR_BOOL: return typed(static_cast<const MslBoolExpr*>(expr)->value ? "true" : "false", expr);
    case MSL_EXPR_NAME: return typed(static_cast<const MslNameExpr*>(expr)->text, expr);
    case MSL_EXPR_INFIX: {
      auto* infix = static_cast<const MslInfixExpr*>(expr);
      return typed("(" + std::string(infix->op) + " " + dump_expr(infix->left) + " " + dump_expr(infix->right) + ")",
                   expr);
    }
    // Both kinds share one struct. The pre or post in the head keeps ++x, printed (pre++ x), apart
    // from x++, printed (post++ x).
    case MSL_EXPR_PREFIX:
    case MSL_EXPR_POSTFIX: {
      auto* unary = static_cast<const MslUnaryExpr*>(expr);
      std::string head = expr->kind == MSL_EXPR_PREFIX ? "pre" : "post";
      return typed("(" + head + unary->op + " " + dump_expr(unary->operand) + ")", expr);
    }
    // The base comes before the name here, while the syntax tree printer puts the name first, as
    // in (swizzle xy v).
    case MSL_EXPR_MEMBER:
    case MSL_EXPR_SWIZZLE: {
      auto* member = static_cast<const MslMemberExpr*>(expr);
      std::string head = expr->kind == MSL_EXPR_MEMBER ? "." : "swizzle";
      return typed("(" + head + " " + dump_expr(member->base) + " " + member->name + ")", expr);
    }
    case MSL_EXPR_INDEX: {
      auto* index = static_cast<const MslIndexExpr*>(expr);
      return typed("([] " + dump_expr(index->base) + " " + dump_expr(index->index) + ")", expr);
    }
    // A construct gets no head word, so it reads (float4 a b), where a plain call reads (call f a
    // b).
    case MSL_EXPR_CALL:
    case MSL_EXPR_CONSTRUCT:
    case MSL_EXPR_BUILTIN: {
      auto* call = static_cast<const MslCallExpr*>(expr);
      std::string head = expr->kind == MSL_EXPR_CALL ? "call " : expr->kind == MSL_EXPR_BUILTIN ? "builtin " : "";
      return typed("(" + head + call->callee + call_arguments(call->args, call->arg_count) + ")", expr);
    }
    case MSL_EXPR_TEXTURE: {
      auto* call = static_cast<const MslTextureCallExpr*>(expr);
      return typed("(texture " + std::string(call->function) + call_arguments(call->args, call->arg_count) + ")", expr);
    }
    case MSL_EXPR_SELECT: {
      auto* select = static_cast<const MslSelectExpr*>(expr);
      return typed("(? " + dump_expr(select->condition) + " " + dump_expr(select->if_true) + " " +
                       dump_expr(select->if_false) + ")",
                   expr);
    }
    case MSL_EXPR_ARRAY: {
      auto* array = static_cast<const MslArrayExpr*>(expr);
      return typed("(array" + call_arguments(array->elements, array->count) + ")", expr);
    }
    // The struct behind an unknown kind can't be told, so no field is read and no type suffix is
    // added.
    default: return "(?)";
  }
}

// Testing out for emptiness finds the first statement, which works because dump_stmt returns at
// least one character in every case. An empty list gives an empty string.
std::string dump_stmt_list(const MslStmtList& list) {
  std::string out;
  for (const MslStmt* statement = list.first; statement; statement = statement->next)
    out += (out.empty() ? "" : " ") + dump_stmt(statement);
  return out;
}

std::string dump_stmt(const MslStmt* statement) {
  if (!statement) return "_";
  switch (statement->kind) {
    case MSL_STMT_EXPR: return "(expr " + dump_expr(static_cast<const MslExprStmt*>(statement)->expr) + ")";
    case MSL_STMT_VAR: {
      auto* variable = static_cast<const MslVarStmt*>(statement);
      // Copied into a std::string so that the array length can be appended: float with length 4
      // becomes float[4].
      std::string type = variable->wgsl_type;
      if (variable->is_array) type += "[" + std::to_string(variable->array_length) + "]";
      return "(var " + std::string(variable->name) + " " + type + " " + dump_expr(variable->init) + ")";
    }
    case MSL_STMT_RETURN: {
      auto* ret = static_cast<const MslReturnStmt*>(statement);
      // A bare return still prints its slot and the function's type, as (return _ -> T).
      return "(return " + dump_expr(ret->value) + " -> " + ret->return_type + ")";
    }
    case MSL_STMT_IF: {
      auto* branch = static_cast<const MslIfStmt*>(statement);
      // Both lists are printed even when empty, so an if without an else ends in an empty pair of
      // parentheses.
      return "(if " + dump_expr(branch->condition) + " (" + dump_stmt_list(branch->then_list) + ") (" +
             dump_stmt_list(branch->else_list) + "))";
    }
    case MSL_STMT_FOR: {
      auto* loop = static_cast<const MslForStmt*>(statement);
      return "(for " + dump_stmt(loop->init) + " " + dump_expr(loop->condition) + " " + dump_expr(loop->step) + " (" +
             dump_stmt_list(loop->body) + "))";
    }
    case MSL_STMT_WHILE:
    case MSL_STMT_DO_WHILE: {
      auto* loop = static_cast<const MslLoopStmt*>(statement);
      std::string head = statement->kind == MSL_STMT_WHILE ? "while " : "do ";
      // The condition is printed before the body for do loops too, although such a loop runs its
      // body first.
      return "(" + head + dump_expr(loop->condition) + " (" + dump_stmt_list(loop->body) + "))";
    }
    case MSL_STMT_SWITCH: {
      auto* choice = static_cast<const MslSwitchStmt*>(statement);
      std::string out = "(switch " + dump_expr(choice->selector);
      for (int32_t i = 0; i < choice->clause_count; ++i) {
        const MslSwitchClause& clause = choice->clauses[i];
        // The + binds tighter than the ?:, so the value is read for case clauses and left alone
        // for default. The parenthesis opened here is closed by the second one on the next line:
        // (case 1 ((break))).
        out += clause.is_default ? " (default" : " (case " + dump_expr(clause.value);
        out += " (" + dump_stmt_list(clause.body) + "))";
      }
      return out + ")";
    }
    case MSL_STMT_BREAK: return "(break)";
    case MSL_STMT_CONTINUE: return "(continue)";
    case MSL_STMT_DISCARD: return "(discard)";
    default: return "(?)";
  }
}

std::string dump_program(const MslProgram& program) {
  std::string out;
  for (int32_t s = 0; s < program.struct_count; ++s) {
    const MslStruct& record = program.structs[s];
    out += "struct " + std::string(record.name) + " {";
    for (int32_t m = 0; m < record.member_count; ++m) {
      const MslMember& member = record.members[m];
      // The location is printed whatever its value, unlike a parameter's binding below, which is
      // left out when negative.
      out += " " + std::string(member.name) + ":" + member.wgsl_type + "@" + std::to_string(member.location);
      if (member.builtin[0]) out += std::string("[") + member.builtin + "]";
      if (member.interpolation[0]) out += std::string("{") + member.interpolation + "}";
    }
    out += " }\n";
  }
  for (int32_t g = 0; g < program.global_count; ++g) {
    const MslGlobal& global = program.globals[g];
    // Threadgroup is tested first, so it wins if a global carries both flags. A global without an
    // initializer ends in = _.
    out += std::string(global.is_threadgroup ? "threadgroup "
                       : global.is_constant  ? "const "
                                             : "var ") +
           global.name + ":" + global.wgsl_type + " = " + dump_expr(global.initializer) + "\n";
  }
  for (int32_t f = 0; f < program.function_count; ++f) {
    const MslFunction& function = program.functions[f];
    out += "fn " + std::string(function.wgsl_name) + "(" + function.msl_name + ")";
    if (function.stage[0]) out += std::string(" ") + function.stage;
    for (int32_t p = 0; p < function.param_count; ++p) {
      const MslParam& param = function.params[p];
      out += " " + std::string(param.name) + ":" + param.wgsl_type;
      // Zero is a real binding and prints as @0; a negative number leaves the suffix out.
      if (param.binding >= 0) out += "@" + std::to_string(param.binding);
    }
    out += " -> " + std::string(function.return_wgsl_type);
    // A lowered function with no statements prints {}, while one whose body was not lowered prints
    // no braces, so the two cases stay distinct.
    if (function.body_lowered) out += " {" + dump_stmt_list(function.body) + "}";
    out += "\n";
  }
  for (int32_t b = 0; b < program.buffer_binding_count; ++b) {
    const MslBufferBinding& binding = program.buffer_bindings[b];
    // The binding number and the source index are separate values, so @2 src0 is a normal line. A
    // writable buffer prints no word in place of read.
    out += "buffer " + std::string(binding.name) + " @" + std::to_string(binding.binding) + " src" +
           std::to_string(binding.source_index) + " " + binding.address_space + (binding.read_only ? " read" : "") +
           " " + binding.wgsl_type + " " + binding.stage + "\n";
  }
  for (int32_t t = 0; t < program.texture_binding_count; ++t) {
    const MslTextureBinding& binding = program.texture_bindings[t];
    out += std::string(binding.kind) + " " + binding.name + " @" + std::to_string(binding.binding) + " src" +
           std::to_string(binding.source_index) + " " + binding.wgsl_type + " " + binding.view_dimension + "\n";
  }
  // The flag decides, not the attribute count, so a layout without attributes still prints its
  // stride. An attribute reads location:format+offset.
  if (program.vertex_layout_present) {
    out += "vertex layout stride " + std::to_string(program.vertex_stride);
    for (int32_t a = 0; a < program.vertex_attribute_count; ++a) {
      const MslVertexAttribute& attribute = program.vertex_attributes[a];
      out += " " + std::to_string(attribute.location) + ":" + attribute.format + "+" + std::to_string(attribute.offset);
    }
    out += "\n";
  }
  for (int32_t p = 0; p < program.pass_count; ++p)
    out += "pass " + std::string(program.passes[p].label) + " " + program.passes[p].function_name + "\n";
  // Printed for every program; a stage with an empty entry name shows nothing after its equals
  // sign.
  out += "entries vertex=" + std::string(program.vertex_entry) + " fragment=" + program.fragment_entry +
         " compute=" + program.compute_entry + "\n";
  for (int32_t e = 0; e < program.error_count; ++e) out += "error " + std::string(program.errors[e].text) + "\n";
  return out;
}
