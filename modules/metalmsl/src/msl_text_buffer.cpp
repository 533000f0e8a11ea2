/*
 * Builds text in one heap block that grows by doubling. Appends and inserts first pass through
 * msl_buffer_reserve, which checks the optional limit and makes room, so a refused write has not
 * touched the text. A zeroed struct is a valid empty buffer, which lets the first append allocate
 * the block by itself.
 */
#include "msl_text_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int msl_buffer_init(MslTextBuffer* buffer, int32_t capacity) {
  *buffer = MslTextBuffer{};
  if (capacity <= 0) return 1;
  buffer->text = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
  if (!buffer->text) return 0;
  buffer->text[0] = '\0';
  buffer->capacity = capacity;
  return 1;
}

void msl_buffer_free(MslTextBuffer* buffer) {
  std::free(buffer->text);
  *buffer = MslTextBuffer{};
}

static int msl_buffer_reserve(MslTextBuffer* buffer, int32_t count) {
  // Summed in 64 bits so that two large int32 values cannot overflow. The extra byte is for the
  // terminator, hence needed - 1 below is the new text length.
  int64_t needed = static_cast<int64_t>(buffer->length) + count + 1;
  // Past the limit nothing more is added, so the text stays a prefix of the whole.
  if (buffer->over_limit || (buffer->limit > 0 && needed - 1 > buffer->limit)) {
    buffer->over_limit = 1;
    return 0;
  }
  // Growth stops only when capacity is above needed, so one byte stays spare: 1023 bytes into an
  // empty buffer give needed 1024, and 1024 doubles to 2048.
  int64_t capacity = buffer->capacity;
  while (needed >= capacity) capacity = capacity == 0 ? 1024 : capacity * 2;
  if (capacity == buffer->capacity) return 1;
  // Failing here leaves over_limit clear, which tells a size or memory failure from a reached
  // limit.
  if (capacity > INT32_MAX) return 0;
  char* grown = static_cast<char*>(std::realloc(buffer->text, static_cast<size_t>(capacity)));
  if (!grown) return 0;
  // The first block has no terminator yet, and msl_buffer_insert moves the existing one instead of
  // writing its own.
  if (!buffer->text) grown[0] = '\0';
  buffer->text = grown;
  buffer->capacity = static_cast<int32_t>(capacity);
  return 1;
}

int msl_buffer_append_bytes(MslTextBuffer* buffer, const char* bytes, int32_t count) {
  if (count < 0 || !msl_buffer_reserve(buffer, count)) return 0;
  if (count > 0) std::memcpy(buffer->text + buffer->length, bytes, static_cast<size_t>(count));
  buffer->length += count;
  buffer->text[buffer->length] = '\0';
  return 1;
}

int msl_buffer_insert(MslTextBuffer* buffer, int32_t at, const char* text) {
  size_t count = std::strlen(text);
  if (at < 0 || at > buffer->length || count > INT32_MAX || !msl_buffer_reserve(buffer, static_cast<int32_t>(count)))
    return 0;
  // The extra byte carries the terminator along. The text to insert must not lie inside this
  // buffer, because reserving may have moved the block.
  std::memmove(buffer->text + at + count, buffer->text + at, static_cast<size_t>(buffer->length - at) + 1);
  std::memcpy(buffer->text + at, text, count);
  buffer->length += static_cast<int32_t>(count);
  return 1;
}

int msl_buffer_append(MslTextBuffer* buffer, const char* text) {
  size_t count = std::strlen(text);
  if (count > INT32_MAX) return 0;
  return msl_buffer_append_bytes(buffer, text, static_cast<int32_t>(count));
}

int msl_buffer_appendf(MslTextBuffer* buffer, const char* format, ...) {
  // One formatted piece is limited to 511 bytes.
  char scratch[512];
  va_list arguments;
  va_start(arguments, format);
  int written = std::vsnprintf(scratch, sizeof scratch, format, arguments);
  va_end(arguments);
  if (written < 0) return 0;
  // vsnprintf returns the length the full piece would have had, so the copied length is measured
  // from scratch; a longer piece is cut and still counts as success.
  return msl_buffer_append_bytes(buffer, scratch, static_cast<int32_t>(std::strlen(scratch)));
}

int msl_buffer_indent(MslTextBuffer* buffer) {
  for (int32_t level = 0; level < buffer->indent; ++level) {
    if (!msl_buffer_append_bytes(buffer, "    ", 4)) return 0;
  }
  return 1;
}

int msl_buffer_newline(MslTextBuffer* buffer) { return msl_buffer_append_bytes(buffer, "\n", 1); }
