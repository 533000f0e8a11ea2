// Parses and lowers a source text for a test, owning everything it creates.
#pragma once

#include "mir_dump.h"
#include "msl_lowering.h"
#include "parse_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Parses a text and lowers the resulting tree in its constructor, then offers the outcome for
// inspection. Lowering runs even after parse errors, so tests look at parse_errors() before
// trusting the rest. The lowered program, its error texts and its functions are read from the
// owned program record.
class LoweredSource {
 public:
  explicit LoweredSource(std::string text, const MslComputeRequest* compute = nullptr)
      : parsed_(std::move(text)), program_(msl_program_create()) {
    root_ = parsed_.parse_top_level();
    parse_errors_ = parsed_.errors();
    ok_ = msl_lower_program(program_.get(), root_, nullptr, compute, &stop_) != 0;
  }

  MslProgram& program() { return *program_; }
  bool ok() const { return ok_; }
  const std::vector<ParseError>& parse_errors() const { return parse_errors_; }
  const MslLoweringStop& stop() const { return stop_; }

  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < program_->error_count; ++i) out.emplace_back(program_->errors[i].text);
    return out;
  }

  // Matches the WGSL name, so an overload needs its suffixed form, such as f_float2. The pointer
  // refers into the program's own table and lasts no longer than this object; an unknown name
  // gives null.
  const MslFunction* function(const char* wgsl_name) const {
    for (int32_t i = 0; i < program_->function_count; ++i) {
      if (std::string(program_->functions[i].wgsl_name) == wgsl_name) return &program_->functions[i];
    }
    return nullptr;
  }

  // The lowered body of the named function.
  std::string body(const char* wgsl_name) const {
    const MslFunction* found = function(wgsl_name);
    return found ? dump_stmt_list(found->body) : "<no function>";
  }

 private:
  ParsedSource parsed_;
  MslProgramPtr program_;
  const MslNode* root_ = nullptr;
  std::vector<ParseError> parse_errors_;
  MslLoweringStop stop_{};
  bool ok_ = false;
};
