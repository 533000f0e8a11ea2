/*
 * Builds a token list in which identifiers carry the kind that the source declares for them. The
 * text is lexed into the list, then tokenized a second time for the parser; the syntax tree fills
 * a symbol table, and that table overwrites kinds in the list. Refinement is optional: once the
 * list is filled, a failed allocation or a single parse error returns it as the lexer left it. The
 * tree, parser and table live only for the call.
 */
#include "msl_semantic_tokens.h"

#include "msl_lexer.h"

#include <cstdlib>
#include <cstring>

namespace {

// 0 means that the node adds nothing to the table. A member access counts as well, so a name after
// a dot can be marked as a member even if no struct in the source declares it.
int32_t declared_kind(int32_t node_kind) {
  switch (node_kind) {
    case MSL_NODE_STRUCT: return MSL_TOKEN_STRUCT;
    case MSL_NODE_FUNCTION: return MSL_TOKEN_FUNCTION;
    case MSL_NODE_MEMBER: return MSL_TOKEN_MEMBER;  // struct members and enumerators
    case MSL_NODE_MEMBER_ACCESS: return MSL_TOKEN_MEMBER;
    case MSL_NODE_PARAMETER: return MSL_TOKEN_PARAMETER;
    case MSL_NODE_VARIABLE: return MSL_TOKEN_VARIABLE;
    default: return 0;
  }
}

void enter_symbol(MslSymbolTable* table, const char* name, int32_t kind) {
  if (name[0] == '\0' || table->count >= kMslSymbolCapacity) return;
  // The table knows no scopes: the first kind entered for a name holds for the whole source, even
  // if another function declares it differently.
  for (int32_t i = 0; i < table->count; ++i) {
    if (std::strcmp(table->entries[i].name, name) == 0) return;
  }
  MslSymbol& symbol = table->entries[table->count++];
  size_t length = std::strlen(name);
  if (length > sizeof symbol.name - 1) length = sizeof symbol.name - 1;
  std::memcpy(symbol.name, name, length);
  symbol.name[length] = '\0';
  symbol.kind = kind;
}

void refine_kinds(MslTokenList* list, const char* text, const MslSymbolTable* table) {
  for (int32_t i = 0; i < list->count; ++i) {
    MslToken& token = list->tokens[i];
    // Built-in function names are included because a source may declare the same name itself.
    if (token.kind != MSL_TOKEN_IDENTIFIER && token.kind != MSL_TOKEN_BUILTIN_FUNCTION) continue;
    // Symbol names hold at most 127 bytes, so a longer token is compared by its first 127.
    size_t length = token.length > 127 ? 127 : static_cast<size_t>(token.length);
    for (int32_t s = 0; s < table->count; ++s) {
      const char* name = table->entries[s].name;
      if (std::strlen(name) == length && std::memcmp(name, text + token.offset, length) == 0) {
        token.kind = table->entries[s].kind;
        break;
      }
    }
  }
}

struct ParserOwner {
  MslParser* parser = static_cast<MslParser*>(std::calloc(1, sizeof(MslParser)));
  ~ParserOwner() { std::free(parser); }
};

struct SymbolTableOwner {
  MslSymbolTable* table = static_cast<MslSymbolTable*>(std::calloc(1, sizeof(MslSymbolTable)));
  ~SymbolTableOwner() { std::free(table); }
};

}  // namespace

void msl_classify_semantic_tokens(const MslNode* node, MslSymbolTable* table) {
  // Iterative pre-order walk, so a deep tree cannot exhaust the stack.
  const MslNode* current = node;
  while (current) {
    if (int32_t kind = declared_kind(current->kind)) enter_symbol(table, current->name, kind);
    if (current->first_child) {
      current = current->first_child;
      continue;
    }
    while (current && current != node && !current->next_sibling) current = current->parent;
    // Back at the start node the subtree is done; the start node's own siblings are not visited.
    if (!current || current == node) break;
    current = current->next_sibling;
  }
}

extern "C" MslTokenList* msl_semantic_tokens_wasm(const char* text) {
  if (!text) return nullptr;
  auto* list = static_cast<MslTokenList*>(std::calloc(1, sizeof(MslTokenList)));
  if (!list) return nullptr;
  if (msl_lex_tokens(text, &list->tokens, &list->count) != MSL_LEX_OK) {
    std::free(list);
    return nullptr;
  }

  size_t length = std::strlen(text);
  MslSource source{text, static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length), "<input>"};
  MslTokenVectorOwner tokens;
  msl_tokenize_source(&source, tokens.get(), 1);
  MslArenasOwner arenas;
  ParserOwner owner;
  if (!tokens.get()->tokens || !arenas.ok() || !owner.parser) return list;
  MslParser* parser = owner.parser;
  parser->source = &source;
  parser->tokens = tokens.get();
  parser->cursor = 0;
  parser->arenas = arenas.get();
  MslNode* root = msl_parse_top_level(parser);
  if (parser->error_count != 0 || !root) return list;

  SymbolTableOwner symbols;
  if (!symbols.table) return list;
  msl_classify_semantic_tokens(root, symbols.table);
  refine_kinds(list, text, symbols.table);
  return list;
}
