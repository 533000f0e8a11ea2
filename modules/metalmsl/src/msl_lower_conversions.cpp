// Implicit conversions and the typing of infix operations and constructors.
#include "msl_lowering.h"
#include "msl_type_names.h"

#include <cstring>
#include <initializer_list>

namespace {

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

MslCallExpr* new_conversion(MslProgram* program, const char* type, MslExpr* argument) {
  auto* node = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_CONSTRUCT));
  if (!node) return nullptr;
  MSL_SET_TEXT(node->callee, "%s", msl_resolve_type_name(type));
  node->args[0] = argument;
  node->arg_count = 1;
  MSL_SET_TEXT(node->type, "%s", type);
  return node;
}

// Bits of Metal's 8- and 16-bit integer scalars, 0 for every other scalar. WGSL has no such
// types, so their values live in i32 and u32 and are cut back to width wherever Metal cuts them.
int32_t narrow_bits(const char* scalar) {
  if (same(scalar, "uchar") || same(scalar, "char")) return 8;
  if (same(scalar, "ushort") || same(scalar, "short")) return 16;
  return 0;
}

bool is_signed_scalar(const char* scalar) {
  return same(scalar, "char") || same(scalar, "short") || same(scalar, "int");
}

MslInfixExpr* new_typed_infix(MslProgram* program, const char* op, MslExpr* left, MslExpr* right, const char* type) {
  auto* node = static_cast<MslInfixExpr*>(msl_new_expr(program, MSL_EXPR_INFIX));
  if (!node) return nullptr;
  MSL_SET_TEXT(node->op, "%s", op);
  node->left = left;
  node->right = right;
  MSL_SET_TEXT(node->type, "%s", type);
  return node;
}

bool is_compound(const char* op) {
  return std::strlen(op) == 2 && op[1] == '=' && std::strchr("+-*/%&|^", op[0]) != nullptr;
}

bool is_scalar_of(const char* type, const char* scalar) { return same(type, scalar); }

bool is_vector_of(const char* type, const char* scalar, int32_t width) {
  MslVectorType vector;
  return msl_parse_vector_type(type, &vector) && vector.width == width && same(vector.scalar, scalar);
}

// Matrix products and sums of one scalar family ("half" or "float"). Returns
// the result spelling or an empty text when the operation has no typing.
void matrix_result(const char* op, const char* left, const char* right, char* out, size_t capacity) {
  out[0] = '\0';
  MslMatrixType lm;
  MslMatrixType rm;
  bool left_matrix = msl_parse_matrix_type(left, &lm);
  bool right_matrix = msl_parse_matrix_type(right, &rm);
  const char* scalar = left_matrix ? lm.scalar : rm.scalar;
  if (same(op, "*")) {
    if (left_matrix && right_matrix && same(lm.scalar, rm.scalar) && lm.columns == rm.rows) {
      std::snprintf(out, capacity, "%s%dx%d", scalar, rm.columns, lm.rows);
    } else if (left_matrix && is_vector_of(right, scalar, lm.columns)) {
      std::snprintf(out, capacity, "%s%d", scalar, lm.rows);
    } else if (left_matrix && is_scalar_of(right, scalar)) {
      std::snprintf(out, capacity, "%s", left);
    } else if (right_matrix && is_vector_of(left, scalar, rm.rows)) {
      std::snprintf(out, capacity, "%s%d", scalar, rm.columns);
    } else if (right_matrix && is_scalar_of(left, scalar)) {
      std::snprintf(out, capacity, "%s", right);
    }
  } else if (same(op, "+") || same(op, "-")) {
    if (left_matrix && right_matrix && same(left, right)) std::snprintf(out, capacity, "%s", left);
  }
}

void type_half_matrix_infix(MslProgram* program, MslInfixExpr* node) {
  const char* left = node->left ? node->left->type : "";
  const char* right = node->right ? node->right->type : "";
  bool left_half = msl_is_half_matrix(left);
  if ((same(node->op, "+=") || same(node->op, "-=")) && left_half && same(left, right)) {
    char op[2] = {node->op[0], '\0'};
    node->right = new_typed_infix(program, op, node->left, node->right, left);
    MSL_SET_TEXT(node->op, "=");
    MSL_SET_TEXT(node->type, "%s", left);
    msl_register_half_matrix_quantizer(program, left);
    return;
  }
  if (same(node->op, "*=") && left_half && same(right, "half")) {
    node->right = new_typed_infix(program, "*", node->left, node->right, left);
    MSL_SET_TEXT(node->op, "=");
    MSL_SET_TEXT(node->type, "%s", left);
    msl_register_half_matrix_quantizer(program, left);
    return;
  }
  if (same(node->op, "*") || same(node->op, "+") || same(node->op, "-")) {
    char result[64];
    matrix_result(node->op, left, right, result, sizeof result);
    bool both_half = msl_is_half_matrix(left) && msl_is_half_matrix(right);
    bool valid = result[0] && (same(node->op, "*") || both_half);
    if (valid) {
      MSL_SET_TEXT(node->type, "%s", result);
      msl_register_half_matrix_quantizer(program, result);
      return;
    }
  }
  MslMatrixType matrix;
  if (same(node->op, "=") && msl_parse_matrix_type(left, &matrix)) {
    if (msl_parse_matrix_type(right, &matrix)) node->right = msl_convert_expr(program, node->right, left);
    else msl_lowering_error(program, "unsupported half matrix assignment conversion");
    MSL_SET_TEXT(node->type, "%s", left);
    msl_register_half_matrix_quantizer(program, left);
    return;
  }
  msl_lowering_error(program, "unsupported half matrix operation or conversion");
}

// Float matrices: products, sums and assignments are typed so that their
// results convert and assign like any other value.
void type_float_matrix_infix(MslProgram* program, MslInfixExpr* node) {
  const char* left = node->left ? node->left->type : "";
  const char* right = node->right ? node->right->type : "";
  MslMatrixType lm;
  MslMatrixType rm;
  bool left_matrix = msl_parse_matrix_type(left, &lm);
  bool right_matrix = msl_parse_matrix_type(right, &rm);
  if (same(node->op, "=")) {
    if (left_matrix && right_matrix) {
      node->right = msl_convert_expr(program, node->right, left);
      MSL_SET_TEXT(node->type, "%s", left);
    }
    return;
  }
  if (is_compound(node->op) && left_matrix) {
    char op[2] = {node->op[0], '\0'};
    char result[64];
    matrix_result(op, left, right, result, sizeof result);
    if (result[0] && same(result, left)) MSL_SET_TEXT(node->type, "%s", left);
    return;
  }
  char result[64];
  matrix_result(node->op, left, right, result, sizeof result);
  if (result[0]) MSL_SET_TEXT(node->type, "%s", result);
}

// Whether a value of `source` converted to the narrow `target` can leave its range: not when it
// is a bool or a narrower value of the same signedness.
bool conversion_may_overflow(const MslVectorType& source, const MslVectorType& target) {
  if (same(source.scalar, "bool")) return false;
  int32_t from = narrow_bits(source.scalar);
  return from == 0 || from > narrow_bits(target.scalar) ||
         is_signed_scalar(source.scalar) != is_signed_scalar(target.scalar);
}

// An integer literal that the narrow scalar holds as it is.
bool literal_fits(const MslExpr* expr, const char* scalar) {
  if (!expr || expr->kind != MSL_EXPR_INT) return false;
  int64_t value = static_cast<const MslIntExpr*>(expr)->value;
  int32_t bits = narrow_bits(scalar);
  if (is_signed_scalar(scalar)) return value >= -(int64_t{1} << (bits - 1)) && value < (int64_t{1} << (bits - 1));
  return value >= 0 && value < (int64_t{1} << bits);
}

bool is_scalar_value(const MslExpr* expr) {
  MslVectorType vector;
  return expr && msl_parse_vector_type(expr->type, &vector) && vector.width == 1 && !same(vector.scalar, "bool");
}

// A negative integer literal (or a negated one) as the uint C++ makes of it; null for anything else.
MslExpr* wrapped_unsigned_literal(MslProgram* program, const MslExpr* expr) {
  bool negated = expr->kind == MSL_EXPR_PREFIX && same(static_cast<const MslUnaryExpr*>(expr)->op, "-");
  const MslExpr* literal = negated ? static_cast<const MslUnaryExpr*>(expr)->operand : expr;
  if (!literal || literal->kind != MSL_EXPR_INT) return nullptr;
  int64_t value = static_cast<const MslIntExpr*>(literal)->value;
  if (negated) value = -value;
  if (value >= 0) return nullptr;
  MslExpr* result = msl_new_int_literal(program, static_cast<uint32_t>(value));
  if (result) MSL_SET_TEXT(result->type, "uint");
  return result;
}

// The place a compound assignment reads and writes, with its indexes evaluated once (as Metal
// evaluates them); refused by name when it is not a variable, member or element.
bool evaluate_place_once(MslProgram* program, MslInfixExpr* node) {
  MslExpr* place = msl_place_evaluated_once(program, node->left);
  if (!place) {
    msl_lowering_errorf(program,
                        "compound assignment '%s' to something other than a variable, member or "
                        "element is unsupported",
                        node->op);
    return false;
  }
  node->left = place;
  return true;
}

}  // namespace

bool msl_is_narrow_integer(const char* type) {
  MslVectorType vector;
  return msl_parse_vector_type(type, &vector) && narrow_bits(vector.scalar) > 0;
}

MslExpr* msl_wrap_narrow(MslProgram* program, MslExpr* expr, const char* type) {
  MslVectorType vector;
  if (!expr || !msl_parse_vector_type(type, &vector) || narrow_bits(vector.scalar) == 0) return expr;
  // extractBits sign-extends an i32 and zero-extends a u32: Metal's truncation to char or uchar.
  auto* wrap = static_cast<MslCallExpr*>(msl_new_expr(program, MSL_EXPR_BUILTIN));
  MslExpr* offset = msl_new_int_literal(program, 0);
  MslExpr* count = msl_new_int_literal(program, narrow_bits(vector.scalar));
  if (!wrap || !offset || !count) return expr;
  MSL_SET_TEXT(offset->type, "uint");
  MSL_SET_TEXT(count->type, "uint");
  MSL_SET_TEXT(wrap->callee, "extractBits");
  wrap->args[0] = expr;
  wrap->args[1] = offset;
  wrap->args[2] = count;
  wrap->arg_count = 3;
  MSL_SET_TEXT(wrap->type, "%s", type);
  return wrap;
}

MslExpr* msl_wrap_narrow_result(MslProgram* program, MslExpr* expr) {
  if (!expr || expr->kind != MSL_EXPR_INFIX || !msl_is_narrow_integer(expr->type)) return expr;
  const char* op = static_cast<const MslInfixExpr*>(expr)->op;
  // An assignment is a statement in WGSL, cut where its value is converted; and, or and xor of
  // in-range values stay in range; the rest can carry out of the width.
  size_t length = std::strlen(op);
  if (length > 0 && op[length - 1] == '=') return expr;
  for (const char* kept : {"&", "|", "^", "&&", "||"}) {
    if (same(op, kept)) return expr;
  }
  char type[64];
  MSL_SET_TEXT(type, "%s", expr->type);
  return msl_wrap_narrow(program, expr, type);
}

MslExpr* msl_convert_expr(MslProgram* program, MslExpr* expr, const char* type) {
  MslMatrixType target_matrix;
  if (msl_parse_matrix_type(type, &target_matrix)) {
    if (!expr) return nullptr;
    MslMatrixType source;
    if (msl_parse_matrix_type(expr->type, &source) && source.columns == target_matrix.columns &&
        source.rows == target_matrix.rows) {
      if (same(expr->type, type)) return expr;
      msl_register_half_matrix_quantizer(program, type);
      MslCallExpr* conversion = new_conversion(program, type, expr);
      return conversion ? conversion : expr;
    }
    msl_lowering_error(program, "unsupported MSL matrix conversion shape");
    return expr;
  }
  MslVectorType target;
  MslVectorType source;
  if (!expr || !msl_parse_vector_type(type, &target) || !msl_parse_vector_type(expr->type, &source)) return expr;
  if (same(expr->type, type) && !(expr->kind == MSL_EXPR_INT && same(target.scalar, "uint"))) return expr;
  if (source.width != 1 && source.width != target.width) return expr;
  if (source.width == 1 && target.width > 1) {
    expr = msl_convert_expr(program, expr, target.scalar);
    msl_parse_vector_type(expr->type, &source);
  }
  if (same(target.scalar, "bool") && !same(source.scalar, "bool")) {
    MslExpr* zero = msl_new_int_literal(program, 0);
    if (source.width > 1) zero = new_conversion(program, expr->type, zero);
    MslInfixExpr* comparison = new_typed_infix(program, "!=", expr, zero, type);
    return comparison ? comparison : expr;
  }
  // A negative constant made unsigned wraps as in C++ (-1 is 4294967295u); WGSL refuses to
  // convert a negative constant to u32.
  if (same(target.scalar, "uint") && target.width == 1) {
    if (MslExpr* wrapped = wrapped_unsigned_literal(program, expr)) return wrapped;
  }
  MslCallExpr* conversion = new_conversion(program, type, expr);
  if (!conversion) return expr;
  if (narrow_bits(target.scalar) > 0 && conversion_may_overflow(source, target) && !literal_fits(expr, target.scalar))
    return msl_wrap_narrow(program, conversion, type);
  return conversion;
}

void msl_convert_constructor_args(MslProgram* program, MslCallExpr* node, const char* type) {
  MSL_SET_TEXT(node->type, "%s", type);
  MslMatrixType matrix;
  if (msl_parse_matrix_type(type, &matrix)) {
    msl_register_half_matrix_quantizer(program, type);
    MslMatrixType argument_matrix;
    if (node->arg_count >= 2) {
      // Either one argument per column or one scalar per element, column by column.
      char column[16];
      MSL_SET_TEXT(column, "%s%d", matrix.scalar, matrix.rows);
      const char* part = node->arg_count == matrix.columns * matrix.rows ? matrix.scalar : column;
      for (int32_t i = 0; i < node->arg_count; ++i) node->args[i] = msl_convert_expr(program, node->args[i], part);
    } else if (node->arg_count == 1 && node->args[0] && msl_parse_matrix_type(node->args[0]->type, &argument_matrix)) {
      node->args[0] = msl_convert_expr(program, node->args[0], type);
    } else if (node->arg_count == 1 && is_scalar_value(node->args[0]) &&
               matrix.columns * matrix.rows <= kMslMaxCallArguments) {
      // One scalar is Metal's diagonal matrix; WGSL has no such constructor, so every
      // element is written, the scalar computed once.
      MslExpr* diagonal = msl_shared_operand(program, msl_convert_expr(program, node->args[0], matrix.scalar));
      MslExpr* zero = msl_convert_expr(program, msl_new_int_literal(program, 0), matrix.scalar);
      node->arg_count = 0;
      for (int32_t c = 0; c < matrix.columns; ++c) {
        for (int32_t r = 0; r < matrix.rows; ++r) node->args[node->arg_count++] = c == r ? diagonal : zero;
      }
    }
    return;
  }
  MslVectorType target;
  if (!msl_parse_vector_type(type, &target)) return;
  for (int32_t i = 0; i < node->arg_count; ++i) {
    MslVectorType argument;
    if (!node->args[i] || !msl_parse_vector_type(node->args[i]->type, &argument)) continue;
    // A vector copied whole keeps its components, unless they have to be cut to a narrow width.
    if (node->arg_count == 1 && argument.width == target.width && target.width > 1 && narrow_bits(target.scalar) == 0)
      break;
    char converted[16];
    msl_format_vector_type(target.scalar, argument.width, converted, sizeof converted);
    node->args[i] = msl_convert_expr(program, node->args[i], converted);
  }
}

void msl_type_infix(MslProgram* program, MslInfixExpr* node) {
  const char* left = node->left ? node->left->type : "";
  const char* right = node->right ? node->right->type : "";
  if (msl_is_half_matrix(left) || msl_is_half_matrix(right)) {
    type_half_matrix_infix(program, node);
    return;
  }
  MslMatrixType matrix;
  if (msl_parse_matrix_type(left, &matrix) || msl_parse_matrix_type(right, &matrix)) {
    type_float_matrix_infix(program, node);
    return;
  }
  MslVectorType lv;
  MslVectorType rv;
  if (!node->left || !node->right || !msl_parse_vector_type(left, &lv) || !msl_parse_vector_type(right, &rv)) return;
  if (same(node->op, "&&") || same(node->op, "||")) {
    if (lv.width == 1 && rv.width == 1) {
      node->left = msl_convert_expr(program, node->left, "bool");
      node->right = msl_convert_expr(program, node->right, "bool");
      MSL_SET_TEXT(node->type, "bool");
    }
    return;
  }
  if (same(node->op, "=")) {
    char left_type[64];
    MSL_SET_TEXT(left_type, "%s", left);
    if (!same(left, right)) node->right = msl_convert_expr(program, node->right, left_type);
    MSL_SET_TEXT(node->type, "%s", left_type);
    return;
  }
  char common[64];
  if (!msl_common_type(left, right, common, sizeof common)) return;
  if (is_compound(node->op)) {
    // The place is read and written: its indexes are evaluated once, as Metal evaluates them.
    if (!evaluate_place_once(program, node)) return;
    char left_type[64];
    MSL_SET_TEXT(left_type, "%s", left);
    char op[2] = {node->op[0], '\0'};
    MslExpr* operation = new_typed_infix(program, op, msl_convert_expr(program, node->left, common),
                                         msl_convert_expr(program, node->right, common), common);
    if (!operation) return;
    node->right = msl_convert_expr(program, msl_wrap_narrow_result(program, operation), left_type);
    MSL_SET_TEXT(node->op, "=");
    MSL_SET_TEXT(node->type, "%s", left_type);
    return;
  }
  if ((same(node->op, "<<=") || same(node->op, ">>=")) && narrow_bits(lv.scalar) > 0) {
    // x <<= n of a narrow x is x = x << n, promoted and cut back as Metal does.
    if (!evaluate_place_once(program, node)) return;
    char left_type[64];
    MSL_SET_TEXT(left_type, "%s", left);
    char op[3] = {node->op[0], node->op[1], '\0'};
    MslExpr* shift = msl_wrap_narrow_result(program, msl_new_infix(program, op, node->left, node->right));
    if (!shift) return;
    node->right = msl_convert_expr(program, shift, left_type);
    MSL_SET_TEXT(node->op, "=");
    MSL_SET_TEXT(node->type, "%s", left_type);
    return;
  }
  if (same(node->op, "<<") || same(node->op, ">>")) {
    char left_type[64];
    MSL_SET_TEXT(left_type, "%s", left);
    // A narrow scalar is promoted to int before it is shifted, as in C++.
    if (lv.width == 1 && narrow_bits(lv.scalar) > 0) {
      node->left = msl_convert_expr(program, node->left, "int");
      MSL_SET_TEXT(left_type, "int");
    }
    // WGSL shifts a vector by a vector of as many u32 amounts.
    char amount[16];
    msl_format_vector_type("uint", lv.width, amount, sizeof amount);
    node->right = msl_convert_expr(program, node->right, amount);
    MSL_SET_TEXT(node->type, "%s", left_type);
    return;
  }
  node->left = msl_convert_expr(program, node->left, common);
  node->right = msl_convert_expr(program, node->right, common);
  bool comparison = same(node->op, "<") || same(node->op, ">") || same(node->op, "<=") || same(node->op, ">=") ||
                    same(node->op, "==") || same(node->op, "!=");
  if (comparison) {
    MslVectorType result;
    msl_parse_vector_type(common, &result);
    msl_format_vector_type("bool", result.width, node->type, sizeof node->type);
  } else {
    MSL_SET_TEXT(node->type, "%s", common);
  }
}
