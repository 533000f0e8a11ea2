// libFuzzer entry: HTML stored in full-text tables, through the "html" tokenizer over a parent
// that splits the text at spaces. Every token the lexer hands over lies inside the source with a
// name within its bound, and every token the engine is told of has a source range inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "html_lexer.h"
#include "html_text.h"
#include "html_tokenizer.h"
}

// The allocator the module's code asks SQLite for, without the engine.
extern "C" void* sqlite3_malloc(int n) { return n > 0 ? std::malloc(size_t(n)) : nullptr; }
extern "C" void* sqlite3_malloc64(sqlite3_uint64 n) { return n > 0 ? std::malloc(size_t(n)) : nullptr; }
extern "C" void* sqlite3_realloc64(void* p, sqlite3_uint64 n) { return std::realloc(p, size_t(n)); }
extern "C" void sqlite3_free(void* p) { std::free(p); }

namespace {

struct Source {
  int length;
};

void checkToken(const HtmlToken* token, void* context) {
  const int length = static_cast<const Source*>(context)->length;
  if (token->begin < 0 || token->begin > token->end || token->end > length) std::abort();
  if (token->nameLength < 0 || token->nameLength > HTML_TAG_NAME_MAX) std::abort();
  if (int(std::strlen(token->name)) > token->nameLength) std::abort();
}

// The parent: words between spaces, with their offsets in the text it is given.
int splitAtSpaces(Fts5Tokenizer*, void* context, int, const char* text, int length,
                  int (*token)(void*, int, const char*, int, int, int)) {
  for (int at = 0; at < length;) {
    while (at < length && text[at] == ' ') ++at;
    const int start = at;
    while (at < length && text[at] != ' ') ++at;
    if (at > start) token(context, 0, text + start, at - start, start, at);
  }
  return SQLITE_OK;
}

int checkRange(void* context, int, const char*, int, int start, int end) {
  const int length = *static_cast<const int*>(context);
  if (start < 0 || start > end || end > length) std::abort();
  return SQLITE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const int length = int(size);
  Source source{length};
  htmlLex(text, length, checkToken, &source);

  HtmlTokenizer tokenizer{};
  tokenizer.parent.xTokenize = splitAtSpaces;
  int sourceLength = length;
  if (htmlTokenizerTokenize(reinterpret_cast<Fts5Tokenizer*>(&tokenizer), &sourceLength, 0, text, length, checkRange) !=
      SQLITE_OK)
    std::abort();
  return 0;
}
