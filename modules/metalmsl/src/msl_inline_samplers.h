// Inline sampler state and the format-identity passes run after lowering.
#pragma once

#include "msl_lowering.h"

int msl_sampler_address_mode(char* destination, const char* value);
void msl_report_sampler_state(MslProgram* program, const char* argument);
MslExpr* msl_constexpr_sampler_use(MslProgram* program, const char* name);
bool msl_is_emulated_sampler(const MslInlineSampler& sampler);
// Format forwarding, format bindings and sampler usage, in that order.
void msl_run_format_passes(MslProgram* program);
