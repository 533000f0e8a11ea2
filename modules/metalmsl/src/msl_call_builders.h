// Small builders shared by the call expansions: untyped literals, calls of
// any arity and the support-function registration with formatted texts.
#pragma once

#include "msl_lowering.h"

MslExpr* msl_untyped_int(MslProgram* program, int64_t value);
MslExpr* msl_untyped_float(MslProgram* program, double value);
MslExpr* msl_bool_literal(MslProgram* program, bool value);
MslExpr* msl_name_expr(MslProgram* program, const char* text, const char* type);
MslExpr* msl_member_expr(MslProgram* program, MslExpr* base, const char* member);
// A builtin call (kind 12) of up to four arguments; null arguments end the list.
MslExpr* msl_call4(MslProgram* program, const char* callee, MslExpr* a, MslExpr* b = nullptr, MslExpr* c = nullptr,
                   MslExpr* d = nullptr);
void msl_set_type(MslExpr* expr, const char* type);
// Registers a support function whose text is a format applied to the arguments.
__attribute__((format(printf, 3, 4))) void msl_register_support_functionf(MslProgram* program, const char* name,
                                                                          const char* format, ...);
// Math-call typing of a builtin call (argument widening).
void msl_type_math_call(MslProgram* program, MslCallExpr* call);
// Subgroup and quad expansions; null when no rule applies.
MslExpr* msl_lower_subgroup_call(MslProgram* program, const char* name, MslExpr* const* args, int32_t count);
// Inline samplers: registers a declaration (returns null) or resolves a use.
MslExpr* msl_map_inline_sampler(MslProgram* program, const MslNode* constructor, const MslNode* declaration);
const MslInlineSampler* msl_inline_sampler_named(const MslProgram* program, const char* name, int32_t* index);
bool msl_is_constexpr_sampler_name(const MslProgram* program, const char* name);
