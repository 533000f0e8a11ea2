// Call expressions: calls of the program's own functions, with overloads
// chosen by argument types, and the sampler use of comparison sampling.
// Builtin and texture calls keep the name as written here; their mapping to
// WGSL builtins is the builtin call lowering's job.
#include "msl_lowering.h"
#include "msl_type_names.h"

#include <cstring>

namespace {

bool arguments_match(const MslFunction& function, MslExpr* const* args, int32_t count, bool by_type)
{
    if (function.helper_param_count != count)
        return false;
    if (!by_type)
        return true;
    for (int32_t i = 0; i < count; ++i) {
        if (args[i] && args[i]->type[0] && std::strcmp(args[i]->type, function.helper_params[i].msl_type) != 0)
            return false;
    }
    return true;
}

const MslFunction* choose_function(const MslProgram* program, const char* name, MslExpr* const* args, int32_t count)
{
    const MslFunction* by_name = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < program->function_count; ++i) {
            const MslFunction& function = program->functions[i];
            if (std::strcmp(function.msl_name, name) != 0)
                continue;
            if (!by_name)
                by_name = &function;
            if (arguments_match(function, args, count, pass == 0))
                return &function;
        }
    }
    return by_name;
}

// A sampler handed to compare sampling must be declared as a comparison sampler.
void mark_comparison_sampler(MslProgram* program, const MslNode* argument)
{
    if (!argument || argument->kind != MSL_NODE_IDENTIFIER || !program->current_function)
        return;
    MslFunction* function = program->current_function;
    for (int32_t i = 0; i < function->param_count; ++i) {
        MslParam& param = function->params[i];
        if (std::strcmp(param.name, argument->name) != 0 || std::strcmp(param.msl_type, "sampler") != 0)
            continue;
        MSL_SET_TEXT(param.wgsl_type, "sampler_comparison");
        for (int32_t h = 0; h < function->helper_param_count; ++h) {
            if (std::strcmp(function->helper_params[h].name, param.name) == 0)
                MSL_SET_TEXT(function->helper_params[h].wgsl_type, "sampler_comparison");
        }
        for (int32_t b = 0; b < program->texture_binding_count; ++b) {
            MslTextureBinding& binding = program->texture_bindings[b];
            if (binding.binding == param.binding && std::strcmp(binding.kind, "sampler") == 0 &&
                std::strcmp(binding.name, param.name) == 0)
                MSL_SET_TEXT(binding.wgsl_type, "sampler_comparison");
        }
        return;
    }
}

bool is_compare_sampling(const char* name)
{
    return std::strcmp(name, "sample_compare") == 0 || std::strcmp(name, "gather_compare") == 0;
}

} // namespace

MslExpr* msl_lower_call(MslProgram* program, const MslNode* node)
{
    MslExpr* args[kMslMaxCallArguments] = {};
    int32_t count = 0;
    int32_t children = 0;
    for (const MslNode* child = node->first_child; child; child = child->next_sibling)
        ++children;
    bool method = children > node->count;
    const MslNode* first_argument = method && node->first_child ? node->first_child->next_sibling : node->first_child;
    if (method && is_compare_sampling(node->name))
        mark_comparison_sampler(program, first_argument);
    for (const MslNode* child = node->first_child; child; child = child->next_sibling) {
        MslExpr* lowered = msl_lower_expressions(program, child);
        if (count < kMslMaxCallArguments)
            args[count++] = lowered;
    }
    const MslFunction* callee = method ? nullptr : choose_function(program, node->name, args, count);
    auto* call = static_cast<MslCallExpr*>(msl_new_expr(program, callee ? MSL_EXPR_CALL : MSL_EXPR_BUILTIN));
    if (!call)
        return nullptr;
    MSL_SET_TEXT(call->callee, "%s", callee ? callee->wgsl_name : node->name);
    for (int32_t i = 0; i < count; ++i) {
        MslExpr* argument = args[i];
        MslVectorType parameter_type;
        if (callee && i < callee->helper_param_count &&
            msl_parse_vector_type(callee->helper_params[i].msl_type, &parameter_type))
            argument = msl_convert_expr(program, argument, callee->helper_params[i].msl_type);
        call->args[call->arg_count++] = argument;
    }
    if (callee && std::strcmp(callee->return_msl_type, "void") != 0)
        MSL_SET_TEXT(call->type, "%s", callee->return_msl_type);
    return call;
}
