// Feeds arbitrary bytes through every entry of the front end: the token API,
// semantic tokens, preprocess + tokenize + parse, and the whole compile.
#include "msl_compile.h"
#include "msl_lowering.h"
#include "msl_parser_internal.h"
#include "msl_preprocessor.h"
#include "msl_semantic_tokens.h"
#include "msl_syntax_tree.h"
#include "msl_token_api.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Checks the tree's links and reads every node once.
int32_t walk(const MslNode* root) {
  int32_t nodes = 0;
  const MslNode* current = root;
  while (current) {
    ++nodes;
    if (current->first_child) {
      if (current->first_child->parent != current) std::abort();
      current = current->first_child;
      continue;
    }
    while (current && current != root && !current->next_sibling) current = current->parent;
    if (!current || current == root) break;
    current = current->next_sibling;
  }
  return nodes;
}

size_t count_newlines(const char* text, size_t length) {
  size_t count = 0;
  for (size_t i = 0; i < length; ++i) count += text[i] == '\n';
  return count;
}

// Every byte lands in exactly one token, in order, and lines advance with newlines.
void check_tokens_cover_text(const char* text) {
  MslSource source{text, static_cast<int32_t>(std::strlen(text)), "<input>"};
  MslTokenVectorOwner tokens;
  msl_tokenize_source(&source, tokens.get(), 0);
  const MslTokenVector& vector = *tokens.get();
  int32_t offset = 0;
  int32_t line = 1;
  for (int32_t i = 0; i < vector.count; ++i) {
    const MslLexToken& token = vector.tokens[i];
    if (token.offset != offset || token.line != line) std::abort();
    offset += token.length;
    line += static_cast<int32_t>(count_newlines(text + token.offset, static_cast<size_t>(token.length)));
  }
  if (vector.count == 0 || vector.tokens[vector.count - 1].kind != MSL_LEX_END || offset != source.length) std::abort();
}

void parse(const char* text) {
  MslTextBuffer preprocessed{};
  char error[256];
  if (!msl_preprocess(text, &preprocessed, error)) {
    if (std::strlen(error) == 0 || std::strlen(error) > 255) std::abort();
    return;
  }
  // The pass is line-preserving.
  if (count_newlines(preprocessed.text, static_cast<size_t>(preprocessed.length)) !=
      count_newlines(text, std::strlen(text)))
    std::abort();
  MslSource source{preprocessed.text, preprocessed.length, "<input>"};
  MslTokenVectorOwner tokens;
  msl_tokenize_source(&source, tokens.get(), 1);
  MslArenasOwner arenas;
  auto parser = std::make_unique<MslParser>();
  *parser = MslParser{};
  parser->source = &source;
  parser->tokens = tokens.get();
  parser->arenas = arenas.get();
  MslNode* root = msl_parse_top_level(parser.get());
  if (parser->error_count > kMslMaxParseErrors || parser->depth != 0) std::abort();
  walk(root);
  if (parser->error_count == 0) {
    // Lowering runs only on error-free parses; it must end with bounded
    // errors, no open context and its recursion unwound.
    MslProgramPtr program(msl_program_create());
    MslLoweringStop stop{};
    int ok = msl_lower_program(program.get(), root, arenas.get(), nullptr, &stop);
    if (program->error_count > kMslMaxLoweringErrors || program->lowering_depth != 0 || program->current_function ||
        (ok != 0) != (program->error_count == 0 && !stop.stopped))
      std::abort();
  }
  msl_buffer_free(&preprocessed);
}

}  // namespace

// What a compile may write: a fixed allowance for the support functions and the sampling
// emulation plus a fixed multiple of the source, well inside the compiler's own bound. More means
// an operand is printed over and over.
constexpr size_t kFuzzWgslBaseBytes = 64 * 1024;
constexpr size_t kFuzzWgslBytesPerSourceByte = 32;

// The whole compile: emission and metadata run on everything that lowers
// (the fuzz validator accepts any text), and the record keeps its promises.
void check_compile(const char* source) {
  MslCompileResult* result = msl_compile_wasm(source, 0);
  if (!result) return;
  if (result->ok) {
    if (!result->wgsl || !result->metadata || std::strlen(result->wgsl) != static_cast<size_t>(result->wgsl_len) ||
        result->error[0] || result->diagnostic_count != 0)
      __builtin_trap();
    if (static_cast<size_t>(result->wgsl_len) > kFuzzWgslBaseBytes + kFuzzWgslBytesPerSourceByte * std::strlen(source))
      __builtin_trap();
  } else if (result->wgsl || result->metadata || !result->error[0] || result->diagnostic_count < 1 ||
             result->diagnostic_count > kMslMaxDiagnostics) {
    __builtin_trap();
  }
  msl_result_free(result);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* source = text.c_str();  // stops at the first NUL, as module callers do

  if (MslTokenList* list = msl_lex_wasm(source)) {
    for (int32_t i = -1; i <= msl_lex_count(list); ++i)
      (void)(msl_lex_kind(list, i) + msl_lex_offset(list, i) + msl_lex_length(list, i) + msl_lex_line(list, i) +
             msl_lex_column(list, i));
    msl_lex_free_wasm(list);
  }
  msl_lex_free_wasm(msl_semantic_tokens_wasm(source));
  check_tokens_cover_text(source);
  parse(source);
  check_compile(source);
  return 0;
}
