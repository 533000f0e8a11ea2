// Editor tokens with identifiers refined by what the source declares.
#pragma once

#include "msl_syntax_tree.h"
#include "msl_token_api.h"

#include <cstdint>

constexpr int32_t kMslSymbolCapacity = 512;

struct MslSymbol {
  char name[128];
  int32_t kind;  // MSL_TOKEN_STRUCT .. MSL_TOKEN_VARIABLE
};

struct MslSymbolTable {
  MslSymbol entries[kMslSymbolCapacity];
  int32_t count;
};

// Pre-order walk: enters the node's declared name, then visits its children.
void msl_classify_semantic_tokens(const MslNode* node, MslSymbolTable* table);

extern "C" MslTokenList* msl_semantic_tokens_wasm(const char* text);
