/*
 * Goes through the source once, a line at a time: a line is stored as a macro and blanked,
 * refused, or copied out with its macro names replaced. The macro table starts with the predefined
 * names and grows as `#define` lines are met, so a definition affects only the lines after it.
 * Blanking a line instead of removing it keeps later line numbers equal to those of the source.
 * Directives that are neither definitions nor refused, such as `#include`, pass on as ordinary
 * text. A refusal or a failed allocation ends the whole run.
 */
#include "msl_preprocessor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Predefined {
  const char* name;
  const char* value;
};

// The array size comes from the header. Too many rows do not compile, and too few would leave null
// names, which std::strlen cannot take, so change both together.
constexpr Predefined kPredefinedMacros[kMslPredefinedMacroCount] = {
    {"__METAL__", "1"},
    {"__METAL_VERSION__", "320"},
    {"__METAL_MACOS__", "1"},
    {"__METAL_IOS__", "1"},
    {"TARGET_OS_MAC", "1"},
    {"TARGET_OS_OSX", "1"},
    {"M_E_F", "2.71828182845904523536"},
    {"M_LOG2E_F", "1.44269504088896340736"},
    {"M_LOG10E_F", "0.43429448190325182765"},
    {"M_LN2_F", "0.69314718055994530942"},
    {"M_LN10_F", "2.30258509299404568402"},
    {"M_PI_F", "3.14159265358979323846"},
    {"M_PI_2_F", "1.57079632679489661923"},
    {"M_PI_4_F", "0.78539816339744830961"},
    {"M_1_PI_F", "0.31830988618379067154"},
    {"M_2_PI_F", "0.63661977236758134308"},
    {"M_2_SQRTPI_F", "1.12837916709551257390"},
    {"M_SQRT2_F", "1.41421356237309504880"},
    {"M_SQRT1_2_F", "0.70710678118654752440"},
    {"M_PI_2_H", "1.57079632679489661923h"},
    {"M_PI_4_H", "0.78539816339744830961h"},
    {"M_PI_H", "3.14159265358979323846"},
    {"M_E_H", "2.71828182845904523536"},
};

constexpr const char* kRejectedDirectives[] = {"if", "ifdef", "ifndef", "elif", "else", "endif", "undef"};
constexpr const char* kOutOfMemory = "out of memory while preprocessing the shader source";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Keeps the 128 entries, about 40 KB, off the stack; the zeroed memory starts the table with a
// count of 0. After a failed allocation `table` is null, so test it before use.
struct MacroTableOwner {
  MslMacroTable* table = static_cast<MslMacroTable*>(std::calloc(1, sizeof(MslMacroTable)));
  ~MacroTableOwner() { std::free(table); }
};

void copy_cut(char* destination, size_t capacity, const char* text, size_t length) {
  // Leaves room for the NUL. The text itself need not be terminated.
  if (length >= capacity) length = capacity - 1;
  std::memcpy(destination, text, length);
  destination[length] = '\0';
}

void add_macro(MslMacroTable* table, const char* name, size_t name_length, const char* value, size_t value_length) {
  // Macros past the capacity are dropped; with 23 predefined entries a source can add 105.
  if (table->count >= kMslMacroCapacity) return;
  MslMacro& entry = table->entries[table->count++];
  copy_cut(entry.name, sizeof entry.name, name, name_length);
  copy_cut(entry.value, sizeof entry.value, value, value_length);
}

const MslMacro* find_macro(const MslMacroTable* table, const char* name, size_t length) {
  // The first match wins and the predefined macros are entered first, so a second definition of a
  // name leaves its expansion unchanged.
  for (int32_t i = 0; i < table->count; ++i) {
    const MslMacro& entry = table->entries[i];
    if (std::strlen(entry.name) == length && std::memcmp(entry.name, name, length) == 0) return &entry;
  }
  return nullptr;
}

// Copies a line of ordinary text, replacing macro names outside string and
// character literals by their values (one level deep).
bool expand_line(const MslMacroTable* table, const char* line, size_t length, MslTextBuffer* output) {
  bool in_string = false;
  bool in_character = false;
  size_t i = 0;
  while (i < length) {
    char c = line[i];
    if (c == '"' || c == '\'') {
      size_t backslashes = 0;
      while (backslashes < i && line[i - 1 - backslashes] == '\\') ++backslashes;
      // An odd run of backslashes escapes the quote: in `\"` one precedes it and the literal goes
      // on, while in `\\"` the two form a pair and the quote closes the literal.
      bool escaped = backslashes % 2 == 1;
      if (c == '"' && !in_character && !escaped) in_string = !in_string;
      else if (c == '\'' && !in_string && !escaped) in_character = !in_character;
      if (!msl_buffer_append_bytes(output, &c, 1)) return false;
      ++i;
      continue;
    }
    if (!in_string && !in_character && is_name_start(c)) {
      size_t end = i;
      while (end < length && is_name_char(line[end])) ++end;
      // The whole name is looked up, so `M_PI_FOO` does not match `M_PI_F`.
      const MslMacro* macro = find_macro(table, line + i, end - i);
      bool written = macro ? msl_buffer_append(output, macro->value)
                           : msl_buffer_append_bytes(output, line + i, static_cast<int32_t>(end - i));
      if (!written) return false;
      i = end;
      continue;
    }
    if (!msl_buffer_append_bytes(output, &c, 1)) return false;
    ++i;
  }
  return true;
}

enum class LineOutcome { Text, Defined, Failed };

// Looks at a directive line. Fills `error` when the directive is refused.
LineOutcome check_directive(MslMacroTable* table, const char* line, size_t length, char error[256]) {
  size_t i = 0;
  while (i < length && is_blank(line[i])) ++i;
  if (i >= length || line[i] != '#') return LineOutcome::Text;
  ++i;
  while (i < length && is_blank(line[i])) ++i;
  size_t name_start = i;
  while (i < length && is_name_char(line[i])) ++i;
  size_t name_length = i - name_start;
  const char* directive = line + name_start;
  char after = i < length ? line[i] : '\0';
  bool ends_word = after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '\0';
  for (const char* rejected : kRejectedDirectives) {
    // Comparing the length as well keeps `if` from matching the start of `ifdef`.
    if (ends_word && std::strlen(rejected) == name_length && std::memcmp(rejected, directive, name_length) == 0) {
      std::snprintf(error, 256,
                    "preprocessor directive `#%s` is not supported — use `[[function_constant(N)]]` for "
                    "compile-time parameters or string concatenation in your build pipeline",
                    rejected);
      return LineOutcome::Failed;
    }
  }
  if (!(name_length == 6 && std::memcmp(directive, "define", 6) == 0 && (after == ' ' || after == '\t')))
    return LineOutcome::Text;

  while (i < length && is_blank(line[i])) ++i;
  size_t macro_start = i;
  while (i < length && is_name_char(line[i]) && i - macro_start < 63) ++i;
  size_t macro_length = i - macro_start;
  if (macro_length == 0) return LineOutcome::Text;
  // Only a parenthesis that touches the name makes the macro function-like: `#define A(x)` is
  // refused, but `#define A (1)` stores the value `(1)`.
  if (i < length && line[i] == '(') {
    char name[64];
    copy_cut(name, sizeof name, line + macro_start, macro_length);
    std::snprintf(error, 256,
                  "function-like macro `#define %s(...)` is not supported — use a regular function for "
                  "parameterized expansion",
                  name);
    return LineOutcome::Failed;
  }
  while (i < length && is_blank(line[i])) ++i;
  size_t value_start = i;
  while (i < length && line[i] != '\n' && line[i] != '\r') ++i;
  size_t value_length = i - value_start;
  // Cut first and trimmed after, so the stored value does not end in a blank even when the cut
  // falls behind one. With nothing after the name the value is empty, and the name then expands to
  // nothing.
  if (value_length > 255) value_length = 255;
  while (value_length > 0 && is_blank(line[value_start + value_length - 1])) --value_length;
  add_macro(table, line + macro_start, macro_length, line + value_start, value_length);
  return LineOutcome::Defined;
}

}  // namespace

int msl_preprocess(const char* source, MslTextBuffer* output, char error[256]) {
  error[0] = '\0';
  *output = MslTextBuffer{};
  MacroTableOwner macros;
  // A null table skips the buffer setup; the output was cleared above, so msl_buffer_free() then
  // gets an empty record.
  if (!macros.table || !msl_buffer_init(output, 1024)) {
    msl_buffer_free(output);
    std::snprintf(error, 256, "%s", kOutOfMemory);
    return 0;
  }
  for (const Predefined& macro : kPredefinedMacros)
    add_macro(macros.table, macro.name, std::strlen(macro.name), macro.value, std::strlen(macro.value));

  const char* line = source ? source : "";
  while (*line) {
    const char* newline = std::strchr(line, '\n');
    // The length includes the newline, so expand_line() copies it along. A last line without one
    // gets none added, whether it is text or a definition.
    size_t length = newline ? static_cast<size_t>(newline - line) + 1 : std::strlen(line);
    bool written = true;
    switch (check_directive(macros.table, line, length, error)) {
      case LineOutcome::Failed: msl_buffer_free(output); return 0;
      case LineOutcome::Defined:
        if (newline) written = msl_buffer_newline(output);
        break;
      case LineOutcome::Text: written = expand_line(macros.table, line, length, output); break;
    }
    if (!written) {
      msl_buffer_free(output);
      std::snprintf(error, 256, "%s", kOutOfMemory);
      return 0;
    }
    line += length;
  }
  return 1;
}
