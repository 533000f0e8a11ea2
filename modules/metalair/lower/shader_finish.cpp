/*
 * Adds expressions to a function under construction and turns a finished module into WGSL text,
 * stopping at the first stage that fails.
 */
#include "lower/shader_finish.h"

#include "wgsl/wgsl_validate.h"
#include "wgsl/wgsl_writer.h"

namespace metalair {

wgsl::ExprHandle emit_expression(wgsl::Function& function, wgsl::Expression expression) {
  const wgsl::ExprHandle handle = function.append(std::move(expression));
  // The range is half-open: handle 7 gives 7 to 8.
  function.body.push_back(wgsl::Statement{wgsl::stmt::Emit{handle, handle + 1}});
  return handle;
}

AirOutcome<std::string> finish_shader_module(const wgsl::Module& module, wgsl::Capabilities capabilities,
                                             std::string_view invalid_prefix, std::string_view output_prefix) {
  // A returned value is the failure text; the writer runs only after validation passes.
  if (auto failure = wgsl::validate_module(module, capabilities)) {
    return air_error(std::string(invalid_prefix) + *failure);
  }
  auto written = wgsl::write_wgsl_module(module);
  if (auto* failure = std::get_if<wgsl::WriteFailure>(&written)) {
    return air_error(std::string(output_prefix) + failure->message);
  }
  return std::move(std::get<std::string>(written));
}

}  // namespace metalair
