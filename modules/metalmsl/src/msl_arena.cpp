// Bump arenas for syntax-tree nodes and attribute records: blocks of zeroed
// records chained together, released all at once after a compile.
#include "msl_syntax_tree.h"

#include <cstdlib>

namespace {

MslArenaBlock* new_block(size_t record_size, int32_t records) {
  // Zeroed memory means the block starts with no records used and no successor.
  auto* block = static_cast<MslArenaBlock*>(std::calloc(1, sizeof(MslArenaBlock)));
  if (!block) return nullptr;
  block->data = std::calloc(static_cast<size_t>(records), record_size);
  if (!block->data) {
    std::free(block);
    return nullptr;
  }
  return block;
}

void free_chain(MslArena* arena) {
  MslArenaBlock* block = arena->first;
  while (block) {
    MslArenaBlock* next = block->next;
    std::free(block->data);
    std::free(block);
    block = next;
  }
  *arena = MslArena{};
}

bool init_arena(MslArena* arena, size_t record_size, int32_t records) {
  *arena = MslArena{};
  arena->first = new_block(record_size, records);
  arena->current = arena->first;
  return arena->first != nullptr;
}

// Hands out the next zeroed record and chains a new block once the current one is full. Blocks are
// never moved or resized, so earlier records keep their addresses. Each arena must always be used
// with the same record size and count, as the block does not store them.
void* take(MslArena* arena, size_t record_size, int32_t records) {
  if (!arena->current) return nullptr;
  if (arena->current->used >= records) {
    MslArenaBlock* block = new_block(record_size, records);
    // The full block stays current, so a later call tries the allocation again.
    if (!block) return nullptr;
    arena->current->next = block;
    arena->current = block;
  }
  auto* data = static_cast<char*>(arena->current->data);
  return data + record_size * static_cast<size_t>(arena->current->used++);
}

}  // namespace

int msl_arena_init(MslArenas* arenas) {
  bool ok = init_arena(&arenas->nodes, sizeof(MslNode), kMslNodesPerBlock) &&
            init_arena(&arenas->attributes, sizeof(MslAttribute), kMslAttributesPerBlock);
  if (!ok) {
    msl_arena_free(arenas);
    return 0;
  }
  return 1;
}

void msl_arena_free(MslArenas* arenas) {
  free_chain(&arenas->nodes);
  free_chain(&arenas->attributes);
}

MslNode* msl_alloc_node(MslArenas* arenas) {
  return static_cast<MslNode*>(take(&arenas->nodes, sizeof(MslNode), kMslNodesPerBlock));
}

MslAttribute* msl_alloc_attribute(MslArenas* arenas) {
  return static_cast<MslAttribute*>(take(&arenas->attributes, sizeof(MslAttribute), kMslAttributesPerBlock));
}

// Adds the child at the end in constant time through last_child. The child should not be linked
// elsewhere, since nothing removes it from a former parent.
void msl_node_append(MslNode* parent, MslNode* child) {
  if (!parent || !child || parent == child) return;
  child->next_sibling = nullptr;
  child->parent = parent;
  if (parent->last_child) parent->last_child->next_sibling = child;
  else parent->first_child = child;
  parent->last_child = child;
  // A height is one more than that of the tallest child: appending a child of height 2 raises the
  // parent to at least 3. Only the direct parent is updated, so a subtree should be complete
  // before it is appended.
  if (child->height + 1 > parent->height) parent->height = child->height + 1;
}
