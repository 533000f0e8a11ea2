// One compile: preprocess, tokenize, parse, lower, emit, validate, describe.
#include "msl_compile.h"
#include "msl_emit_code.h"
#include "msl_emit_wgsl.h"
#include "msl_lowering.h"
#include "msl_metadata.h"
#include "msl_parser_internal.h"
#include "msl_preprocessor.h"
#include "msl_utf8.h"

#include "app/MallocPtr.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Stands in for a function that the emitted WGSL calls but does not define. It goes only into the
// copy given to the validator, not into the result. Placed after the emitted text, it leaves the
// line numbers that the line table relies on unchanged.
constexpr char kLayerStub[] = "\nfn tarvoLayerSample(p: vec2f) -> vec4f { return vec4f(p, 0.0, 1.0); }\n";
static_assert(sizeof kLayerStub - 1 == 71);

// Replaces the record's single summary text, and a null message becomes an empty one. The limit is
// one less than the array to leave room for the NUL.
void set_error(MslCompileResult* result, const char* message) {
  msl_copy_utf8_cut(result->error, sizeof result->error - 1, message ? message : "");
}

void add_slot(MslCompileResult* result, const char* message, int32_t line, int32_t column) {
  // Once 32 slots are used, further messages are dropped without a sign in the record.
  if (result->diagnostic_count >= kMslMaxDiagnostics) return;
  MslDiagnostic& slot = result->diagnostics[result->diagnostic_count++];
  slot.severity = 1;
  slot.line = line;
  slot.column = column;
  slot.end_line = line;
  slot.end_column = column + 1;
  msl_copy_utf8_cut(slot.text, sizeof slot.text - 1, message ? message : "");
  // Points into the slot itself, so a bytewise copy of the record would still refer to the old
  // one's text.
  slot.message = slot.text;
}

bool takes_layer(const MslProgram* program) {
  for (int32_t i = 0; i < program->function_count; ++i) {
    if (program->functions[i].has_layer_formal) return true;
  }
  return false;
}

// WGSL that the validator rejects is the translator's fault, never the user's: the report is
// told as one, at the Metal line the WGSL line was written for ("12:5: ..." names the WGSL
// line), and without the WGSL position the user never sees. A report that names no line, or a
// line written for no Metal line, is told at the first line of the source.
void add_validation_diagnostic(MslCompileResult* result, const char* report, const MslLineTable* lines) {
  int wgsl_line = 0;
  int wgsl_column = 0;
  int consumed = 0;
  int32_t line = 0;
  // sscanf does not count %n in its return value, so consumed is checked separately: it stays 0 if
  // the second colon is missing. For "12:5: " it becomes 6, and the message starts after those
  // bytes.
  if (std::sscanf(report, "%d:%d: %n", &wgsl_line, &wgsl_column, &consumed) == 2 && consumed > 0) {
    line = msl_line_lookup(lines, wgsl_line);
    report += consumed;
  }
  if (line <= 0) line = 1;
  // The report's first line says what is wrong; the lines after it list WGSL candidates.
  int first_line = static_cast<int>(std::strcspn(report, "\n"));
  // Large enough for a full 1023-byte report plus the wording around it, so the only shortening is
  // done by msl_copy_utf8_cut below.
  char text[1200];
  std::snprintf(text, sizeof text, "internal: the WGSL for line %d was rejected: %.*s", line, first_line, report);
  char kept[256];
  msl_copy_utf8_cut(kept, 255, text);
  msl_add_diagnostic(result, kept, line, 1);
}

// Validates the emitted text (with the layer stub when a function samples a
// layer); on failure the report's first 255 bytes become the diagnostic, at
// the Metal line of the statement the report is about when it names one.
bool validate(MslCompileResult* result, const MslProgram* program, const MslTextBuffer& wgsl,
              const MslLineTable* lines) {
  size_t length = static_cast<size_t>(wgsl.length);
  bool stub = takes_layer(program);
  // Reserves the stub and its NUL in either case: 1000 bytes of WGSL give a 1072-byte buffer, of
  // which 1071 are text when the stub is added.
  tarvo::app::MallocPtr<char> copy(static_cast<char*>(std::malloc(length + sizeof kLayerStub)));
  if (!copy) {
    msl_add_diagnostic(result, "Out of memory", 1, 1);
    return false;
  }
  std::memcpy(copy.get(), wgsl.text, length);
  if (stub) {
    // The copy includes the stub's NUL, while the length passed on leaves it out.
    std::memcpy(copy.get() + length, kLayerStub, sizeof kLayerStub);
    length += sizeof kLayerStub - 1;
  } else {
    copy.get()[length] = '\0';
  }
  char report[1024] = {};
  if (tarvo_validate_wgsl(copy.get(), static_cast<int32_t>(length), report, sizeof report)) return true;
  add_validation_diagnostic(result, report[0] ? report : "WGSL validation failed", lines);
  return false;
}

// Owns what the stages of one compile allocate, so run_compile can return at any point without
// cleaning up. The destructor releases in the reverse order of the stages, and after an early stop
// it passes members still in their initial zeroed state to the free functions.
struct CompileState {
  MslTextBuffer preprocessed{};
  MslTokenVector tokens{};
  MslArenas arenas{};
  bool arenas_ready = false;
  MslProgram* program = nullptr;
  MslTextBuffer wgsl{};
  MslLineTable lines{};

  ~CompileState() {
    msl_line_table_free(&lines);
    msl_buffer_free(&wgsl);
    msl_program_free(program);
    // The arenas are released only if msl_arena_init succeeded.
    if (arenas_ready) msl_arena_free(&arenas);
    msl_token_vector_free(&tokens);
    msl_buffer_free(&preprocessed);
  }
};

// Runs the stages in order and returns at the first that fails, with the reason in the record. The
// record arrives zeroed and ok is set on the last line, so each early return leaves it 0.
void run_compile(MslCompileResult* result, const char* source, const MslComputeSize* compute) {
  if (!source) {
    msl_add_diagnostic(result, "NULL source", 1, 1);
    return;
  }
  CompileState state;
  char message[256] = {};
  if (!msl_preprocess(source, &state.preprocessed, message)) {
    msl_add_diagnostic(result, message, 1, 1);
    return;
  }
  MslSource tokens_source{state.preprocessed.text, state.preprocessed.length, "<input>"};
  msl_tokenize_source(&tokens_source, &state.tokens, 1);
  state.arenas_ready = msl_arena_init(&state.arenas) != 0;
  if (!state.arenas_ready) {
    msl_add_diagnostic(result, "Out of memory", 1, 1);
    return;
  }
  tarvo::app::MallocPtr<MslParser> parser(static_cast<MslParser*>(std::calloc(1, sizeof(MslParser))));
  if (!parser) {
    msl_add_diagnostic(result, "Out of memory", 1, 1);
    return;
  }
  // The parser keeps pointers to these locals, so they must outlive it; it is declared after them
  // and therefore destroyed first.
  parser->source = &tokens_source;
  parser->tokens = &state.tokens;
  parser->arenas = &state.arenas;
  const MslNode* root = msl_parse_top_level(parser.get());
  if (parser->error_count > 0) {
    // Uses add_slot so that each error gets a slot without overwriting the summary, which is then
    // set once from the first error.
    for (int32_t i = 0; i < parser->error_count; ++i)
      add_slot(result, parser->errors[i], parser->error_lines[i], parser->error_columns[i]);
    char text[512];
    std::snprintf(text, sizeof text, "Parse error: %s (line %d)", parser->errors[0], parser->error_lines[0]);
    set_error(result, text);
    return;
  }
  state.program = msl_program_create();
  if (!state.program) {
    msl_add_diagnostic(result, "Out of memory", 1, 1);
    return;
  }
  MslComputeRequest request{};
  if (compute) request = MslComputeRequest{compute->x, compute->y, compute->z};
  MslLoweringStop stop{};
  // A null request tells the lowering that no workgroup size was given, which a zeroed request
  // could not make clear.
  msl_lower_program(state.program, root, &state.arenas, compute ? &request : nullptr, &stop);
  // Checked before the collected errors, so when the lowering stops, only the stop's message is
  // reported.
  if (stop.stopped) {
    msl_add_diagnostic(result, stop.message, 1, 1);
    return;
  }
  if (state.program->error_count > 0) {
    for (int32_t i = 0; i < state.program->error_count; ++i) {
      const MslLoweringError& error = state.program->errors[i];
      // A refusal met outside every declaration and statement is told where the fixed stops are.
      if (error.line > 0) add_slot(result, error.text, error.line, error.column);
      else add_slot(result, error.text, 1, 1);
    }
    set_error(result, state.program->errors[0].text);
    return;
  }
  // Based on the source as the caller passed it, so text added by preprocessing uses up the
  // allowance rather than raising it.
  int32_t limit = msl_wgsl_size_limit(std::strlen(source));
  if (!msl_emit_wgsl_module(state.program, &state.wgsl, &state.lines, limit)) {
    msl_add_diagnostic(result, "Out of memory", 1, 1);
    return;
  }
  if (state.wgsl.over_limit) {
    // The statement being printed when the text ran past the bound is the one to simplify.
    char text[256];
    std::snprintf(text, sizeof text,
                  "the WGSL for this source would exceed %d bytes (%d per source byte plus %d); simplify the "
                  "expressions that repeat an operand",
                  limit, kMslWgslBytesPerSourceByte, kMslWgslBaseBytes);
    int32_t line = msl_line_lookup(&state.lines, INT32_MAX);
    msl_add_diagnostic(result, text, line, line > 0 ? 1 : 0);
    return;
  }
  // validate has already recorded the reason when it returns false.
  if (!validate(result, state.program, state.wgsl, &state.lines)) return;
  MslTextBuffer metadata{};
  if (!msl_write_metadata(state.program, state.wgsl.text, &metadata)) {
    msl_add_diagnostic(result, "Out of memory", 1, 1);
    return;
  }
  result->wgsl = state.wgsl.text;
  result->wgsl_len = state.wgsl.length;
  // The record now owns the text. Without this reset the destructor of state would free it and
  // leave result->wgsl dangling.
  state.wgsl = MslTextBuffer{};
  result->metadata = metadata.text;
  result->metadata_len = metadata.length;
  result->ok = 1;
}

// Getters return this instead of null, so callers can read a string without checking. It is static
// and must not be freed.
const char kEmpty[1] = "";

// Bounds the index by the slots in use, not by the capacity of 32, so unused slots read as absent.
const MslDiagnostic* slot_at(const MslCompileResult* result, int32_t index) {
  if (!result || index < 0 || index >= result->diagnostic_count) return nullptr;
  return &result->diagnostics[index];
}

}  // namespace

// Computed in 64 bits and capped at 1073741823, so the result fits an int32_t. A 1000-byte source
// may yield 1048576 + 64000 = 1112576 bytes; the cap takes over at about 16.7 million source
// bytes.
int32_t msl_wgsl_size_limit(size_t source_length) {
  int64_t limit =
      kMslWgslBaseBytes + static_cast<int64_t>(kMslWgslBytesPerSourceByte) * static_cast<int64_t>(source_length);
  return limit > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int32_t>(limit);
}

// The summary holds the latest message given here, even when the slots are full and the message
// gets none of its own.
void msl_add_diagnostic(MslCompileResult* result, const char* message, int32_t line, int32_t column) {
  set_error(result, message);
  add_slot(result, message, line, column);
}

// Null means that the record itself could not be allocated; other failures are told inside it. The
// caller releases the record with msl_result_free.
MslCompileResult* msl_compile_source(const char* source, const MslComputeSize* compute) {
  auto* result = static_cast<MslCompileResult*>(std::calloc(1, sizeof(MslCompileResult)));
  if (!result) return nullptr;
  run_compile(result, source, compute);
  return result;
}

extern "C" {

// The length argument is ignored, so the source must end with a NUL.
MslCompileResult* msl_compile_wasm(const char* source, int32_t) { return msl_compile_source(source, nullptr); }

MslCompileResult* msl_compile_compute_wasm(const char* source, int32_t, int32_t x, int32_t y, int32_t z) {
  // Checked before the source is looked at: a size of 8, 0, 1 gives a record with ok 0 and one
  // diagnostic, and nothing is compiled.
  if (x < 1 || y < 1 || z < 1) {
    auto* result = static_cast<MslCompileResult*>(std::calloc(1, sizeof(MslCompileResult)));
    if (result) msl_add_diagnostic(result, "compute workgroup dimensions must be positive integers", 1, 1);
    return result;
  }
  MslComputeSize size{x, y, z};
  return msl_compile_source(source, &size);
}

int32_t msl_result_ok(const MslCompileResult* result) { return result ? result->ok : 0; }

// The text belongs to the record and is valid until msl_result_free.
const char* msl_result_wgsl(const MslCompileResult* result) { return result && result->wgsl ? result->wgsl : kEmpty; }

int32_t msl_result_wgsl_len(const MslCompileResult* result) { return result ? result->wgsl_len : 0; }

const char* msl_result_mir(const MslCompileResult* result) {
  return result && result->metadata ? result->metadata : kEmpty;
}

int32_t msl_result_mir_len(const MslCompileResult* result) { return result ? result->metadata_len : 0; }

const char* msl_result_error(const MslCompileResult* result) { return result ? result->error : kEmpty; }

// The two texts are separate allocations, while the error and diagnostic texts are part of the
// record and go with it.
void msl_result_free(MslCompileResult* result) {
  if (!result) return;
  std::free(result->wgsl);
  std::free(result->metadata);
  std::free(result);
}

int32_t msl_result_diagnostic_count(const MslCompileResult* result) { return result ? result->diagnostic_count : 0; }

int32_t msl_result_diagnostic_severity(const MslCompileResult* result, int32_t index) {
  const MslDiagnostic* slot = slot_at(result, index);
  // Stored slots have severity 1, so 0 tells the caller that the index is out of range.
  return slot ? slot->severity : 0;
}

int32_t msl_result_diagnostic_line(const MslCompileResult* result, int32_t index) {
  const MslDiagnostic* slot = slot_at(result, index);
  return slot ? slot->line : 0;
}

int32_t msl_result_diagnostic_column(const MslCompileResult* result, int32_t index) {
  const MslDiagnostic* slot = slot_at(result, index);
  return slot ? slot->column : 0;
}

int32_t msl_result_diagnostic_end_line(const MslCompileResult* result, int32_t index) {
  const MslDiagnostic* slot = slot_at(result, index);
  return slot ? slot->end_line : 0;
}

int32_t msl_result_diagnostic_end_column(const MslCompileResult* result, int32_t index) {
  const MslDiagnostic* slot = slot_at(result, index);
  return slot ? slot->end_column : 0;
}

const char* msl_result_diagnostic_message(const MslCompileResult* result, int32_t index) {
  const MslDiagnostic* slot = slot_at(result, index);
  return slot ? slot->message : kEmpty;
}

}  // extern "C"
