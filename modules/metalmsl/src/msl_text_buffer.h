// Growable text buffer that always stays NUL-terminated. Shared by the
// preprocessor output, the WGSL writer and the metadata writer.
#pragma once

#include <cstdarg>
#include <cstdint>

struct MslTextBuffer {
  char* text;
  int32_t length;
  int32_t capacity;
  int32_t indent;
  // When above 0, appends that would make the text longer than this many bytes fail and set
  // over_limit; the emitter then stops, so that no input can make it print without end.
  int32_t limit;
  int32_t over_limit;
};

// Allocates `capacity` bytes (holding an empty text). Returns 1, or 0 when the
// allocation fails (the buffer is then left empty with no text).
int msl_buffer_init(MslTextBuffer* buffer, int32_t capacity);
void msl_buffer_free(MslTextBuffer* buffer);

// Every append returns 1, or 0 when the buffer could not grow; a failed append
// leaves the buffer unchanged and still NUL-terminated.
int msl_buffer_append_bytes(MslTextBuffer* buffer, const char* bytes, int32_t count);
int msl_buffer_append(MslTextBuffer* buffer, const char* text);
// Puts `text` before byte `at` (0 to length); 0 when out of range or the buffer could not grow.
int msl_buffer_insert(MslTextBuffer* buffer, int32_t at, const char* text);
int msl_buffer_appendf(MslTextBuffer* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int msl_buffer_indent(MslTextBuffer* buffer);
int msl_buffer_newline(MslTextBuffer* buffer);

// Owns a buffer for the length of a scope.
class MslTextBufferOwner {
 public:
  MslTextBufferOwner() : buffer_{} {}
  ~MslTextBufferOwner() { msl_buffer_free(&buffer_); }
  MslTextBufferOwner(const MslTextBufferOwner&) = delete;
  MslTextBufferOwner& operator=(const MslTextBufferOwner&) = delete;
  MslTextBuffer* get() { return &buffer_; }
  // Hands the text over to the caller, who frees it with free().
  char* release() {
    char* text = buffer_.text;
    buffer_ = MslTextBuffer{};
    return text;
  }

 private:
  MslTextBuffer buffer_;
};
