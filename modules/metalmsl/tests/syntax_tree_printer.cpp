/*
 * Turns a parsed syntax tree into nested parenthesised text that can be compared as a plain
 * string. Each group starts with the node's kind, names and types, followed by its children in
 * order, while identifiers and literals stand bare; a binary node for a + 1 prints as (+ a 1).
 * Printing starts in print_syntax_tree, and print_node and print_children then call each other
 * down the tree, appending to one string. The tree is only read, and nothing is kept between
 * calls.
 */
#include "syntax_tree_printer.h"

#include <cstdio>

namespace {

// The operator code is the index into the table, so the order of the texts must follow the codes:
// 1 is + and 38 is ::. A new operator needs both an entry and a higher bound here; codes outside
// the range print as ?op.
const char* operator_text(int32_t op) {
  static const char* const texts[] = {
      "?op", "+",  "-",  "*",  "/",  "%",  "&",   "|",   "^",  "~",  "!",  "=",  "<",
      ">",   ".",  "->", "==", "!=", "<=", ">=",  "&&",  "||", "<<", ">>", "+=", "-=",
      "*=",  "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "++", "--", "?",  ":",  "::",
  };
  return op >= 0 && op <= 38 ? texts[op] : "?op";
}

// Joins the whole list into one pair of brackets, with a leading space so that it can follow a
// name directly; without attributes the result is empty. An attribute named buffer with the
// integer 0 prints as [[buffer=0]].
std::string attributes_text(const MslAttribute* attribute) {
  std::string out;
  for (; attribute; attribute = attribute->next) {
    // The still empty string marks the first attribute, which opens the brackets; later ones get a
    // comma.
    out += out.empty() ? " [[" : ",";
    out += attribute->name;
    if (attribute->has_integer) out += "=" + std::to_string(attribute->integer);
    if (attribute->has_string) out += "=\"" + std::string(attribute->string) + "\"";
  }
  if (!out.empty()) out += "]]";
  return out;
}

// %g keeps six significant digits and drops trailing zeros, so 2.0 prints as 2, just like the
// integer.
std::string float_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Declared ahead because print_children and print_node call each other.
void print_node(const MslNode* node, std::string& out);

void print_children(const MslNode* node, std::string& out) {
  // The space goes before each child, so a node without children closes directly after its head.
  for (const MslNode* child = node->first_child; child; child = child->next_sibling) {
    out += ' ';
    print_node(child, out);
  }
}

// Leaves the parenthesis open on purpose; print_node closes it once the children are written.
void print_open(std::string& out, const std::string& head) { out += "(" + head; }

void print_node(const MslNode* node, std::string& out) {
  // Cases that break have opened a group and go on to the children and the closing parenthesis.
  // Cases that return have written a bare leaf and must skip both.
  switch (node->kind) {
    case MSL_NODE_TRANSLATION_UNIT: print_open(out, "unit"); break;
    case MSL_NODE_DIRECTIVE: print_open(out, "directive \"" + std::string(node->text) + "\""); break;
    case MSL_NODE_USING: print_open(out, "using"); break;
    case MSL_NODE_STRUCT: print_open(out, "struct " + std::string(node->name)); break;
    case MSL_NODE_MEMBER:
      // Struct members and enumerators share one node kind; an empty type name tells the
      // enumerator apart.
      if (node->type.name[0])
        print_open(out, "member " + print_type(node->type) + " " + node->name + attributes_text(node->attributes));
      else print_open(out, "enumerator " + std::string(node->name));
      break;
    case MSL_NODE_FUNCTION: {
      // The mask keeps the index within the four texts; stage 0 adds nothing.
      static const char* const stages[] = {"", "vertex ", "fragment ", "kernel "};
      std::string head = "function " + std::string(stages[node->stage & 3]) + print_type(node->type) + " " +
                         node->name + attributes_text(node->attributes);
      // The flag is tested rather than the count, so a template without parameters still prints
      // (template).
      if (node->template_flag) {
        head += " (template";
        for (int32_t i = 0; i < node->template_count; ++i)
          head += std::string(" ") + (node->template_value_flags[i] ? "int " : "typename ") + node->template_names[i];
        head += ")";
      }
      print_open(out, head);
      break;
    }
    case MSL_NODE_PARAMETER:
      print_open(out, "param " + print_type(node->type) + " " + node->name + attributes_text(node->attributes));
      // The default value hangs on its own field rather than in the child list, so print_children
      // would not reach it.
      if (node->default_value) {
        out += " (default ";
        print_node(node->default_value, out);
        out += ")";
      }
      break;
    case MSL_NODE_VARIABLE:
      print_open(out, "var " + print_type(node->type) + " " + node->name + attributes_text(node->attributes));
      break;
    case MSL_NODE_DECLARATION_GROUP: print_open(out, "group"); break;
    case MSL_NODE_TYPEDEF: print_open(out, "typedef " + print_type(node->type) + " " + node->name); break;
    case MSL_NODE_ENUM: print_open(out, "enum " + std::string(node->name) + " : " + print_type(node->type)); break;
    case MSL_NODE_BLOCK: print_open(out, "block"); break;
    case MSL_NODE_RETURN: print_open(out, "return"); break;
    case MSL_NODE_IF: print_open(out, "if"); break;
    case MSL_NODE_FOR: print_open(out, "for"); break;
    case MSL_NODE_WHILE: print_open(out, "while"); break;
    case MSL_NODE_EXPRESSION_STATEMENT: print_open(out, "expr"); break;
    case MSL_NODE_BREAK: print_open(out, "break"); break;
    case MSL_NODE_CONTINUE: print_open(out, "continue"); break;
    case MSL_NODE_DISCARD: print_open(out, "discard"); break;
    case MSL_NODE_DO_WHILE: print_open(out, "do"); break;
    case MSL_NODE_SWITCH: print_open(out, "switch"); break;
    // An int_value of -1 marks the default label.
    case MSL_NODE_CASE: print_open(out, node->int_value == -1 ? "default" : "case"); break;
    case MSL_NODE_BINARY: print_open(out, operator_text(node->op)); break;
    // The pre and post marks keep unary operators apart from binary ones: a negation prints as
    // (pre- a), a subtraction as (- a b).
    case MSL_NODE_PREFIX: print_open(out, std::string("pre") + operator_text(node->op)); break;
    case MSL_NODE_POSTFIX: print_open(out, std::string("post") + operator_text(node->op)); break;
    // A call to f with template arguments int and 3 and a count of 2 starts as (call f<int,3> #2.
    case MSL_NODE_CALL: {
      std::string head = "call " + std::string(node->name);
      for (int32_t i = 0; i < node->template_count; ++i)
        head += std::string(i == 0 ? "<" : ",") + node->template_arguments[i];
      if (node->template_count > 0) head += ">";
      print_open(out, head + " #" + std::to_string(node->count));
      break;
    }
    case MSL_NODE_CONSTRUCT:
      print_open(out, "construct " + std::string(node->name) + " #" + std::to_string(node->count));
      break;
    case MSL_NODE_MEMBER_ACCESS: print_open(out, "." + std::string(node->name)); break;
    case MSL_NODE_SUBSCRIPT: print_open(out, "[]"); break;
    case MSL_NODE_SWIZZLE: print_open(out, "swizzle " + std::string(node->name)); break;
    case MSL_NODE_CONDITIONAL: print_open(out, "?:"); break;
    case MSL_NODE_IDENTIFIER: out += node->name; return;
    case MSL_NODE_INT_LITERAL: out += std::to_string(node->int_value) + (node->is_unsigned ? "u" : ""); return;
    case MSL_NODE_FLOAT_LITERAL: out += float_text(node->float_value) + (node->is_half ? "h" : ""); return;
    case MSL_NODE_INIT_LIST: print_open(out, "{}"); break;
    // An unknown kind shows its number and still prints its children, so nothing below it is lost.
    default: print_open(out, "kind" + std::to_string(node->kind)); break;
  }
  print_children(node, out);
  out += ")";
}

}  // namespace

// Writes qualifiers, address space, name, bracketed arguments, pointer or reference mark and array
// size in a fixed order. Access and format carry labels, since either may be absent and would
// otherwise be mistaken for the other: texture2d<float,access=read>.
std::string print_type(const MslTypeRef& type) {
  std::string out;
  if (type.is_constexpr) out += "constexpr ";
  if (type.is_const) out += "const ";
  if (type.address_space) out += std::string(msl_keyword_text(type.address_space)) + " ";
  out += type.name;
  std::string arguments;
  if (type.template_argument[0]) arguments += type.template_argument;
  if (type.access[0]) arguments += std::string(arguments.empty() ? "" : ",") + "access=" + type.access;
  if (type.texel_format[0]) arguments += std::string(arguments.empty() ? "" : ",") + "format=" + type.texel_format;
  if (!arguments.empty()) out += "<" + arguments + ">";
  if (type.pointer) out += "*";
  if (type.reference) out += "&";
  // A size given by name is printed as that name; only without one does the numeric length appear.
  if (type.array)
    out +=
        "[" + (type.array_size_name[0] ? std::string(type.array_size_name) : std::to_string(type.array_length)) + "]";
  return out;
}

// A null tree gives an empty string.
std::string print_syntax_tree(const MslNode* node) {
  std::string out;
  if (node) print_node(node, out);
  return out;
}
