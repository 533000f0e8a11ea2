/*
 * Decides which absolute path a database name may resolve to. During a host open the resolved name
 * is accepted and its folder goes into a small static table; at other times the name is checked
 * against that table before and after the host resolves it. With an empty table, names from SQL
 * are refused.
 */
#include "sql_chosen_names.h"

#include <string.h>

#include "host_imports.h"

enum { kMaxFolders = 16, kMaxFolderLength = 1024 };

/* Module-instance state: the folders of the databases the host opened. */
static struct {
  /* A counter, so nested host opens stay open until the outermost one ends. */
  int hostOpenDepth;
  int count;
  int latest;
  char folders[kMaxFolders][kMaxFolderLength];
} names;

void sqlChosenNamesBeginHostOpen(void) { names.hostOpenDepth++; }
void sqlChosenNamesEndHostOpen(void) { names.hostOpenDepth--; }
void sqlChosenNamesReset(void) { memset(&names, 0, sizeof names); }

static void rememberFolderOf(const char* absolute) {
  const char* slash = strrchr(absolute, '/');
  if (!slash) return;
  size_t length = (size_t)(slash - absolute);
  if (length >= kMaxFolderLength) return;
  for (int i = 0; i < names.count; i++) {
    /* A known folder takes no second slot but becomes the base for relative names again. */
    if (strlen(names.folders[i]) == length && memcmp(names.folders[i], absolute, length) == 0) {
      names.latest = i;
      return;
    }
  }
  /* When all 16 slots are taken, the one after the latest is overwritten, wrapping from 15 to 0. */
  int slot = names.count < kMaxFolders ? names.count++ : (names.latest + 1) % kMaxFolders;
  memcpy(names.folders[slot], absolute, length);
  names.folders[slot][length] = 0;
  names.latest = slot;
}

/* True when some path segment is "..", which could climb out of a folder. */
static int climbsOut(const char* name) {
  const char* p = name;
  while (*p) {
    const char* end = strchr(p, '/');
    size_t length = end ? (size_t)(end - p) : strlen(p);
    /* Only a whole segment counts: "a/../b" is caught, "a..b" is not. */
    if (length == 2 && p[0] == '.' && p[1] == '.') return 1;
    if (!end) break;
    p = end + 1;
  }
  return 0;
}

static int insideRememberedFolder(const char* absolute) {
  for (int i = 0; i < names.count; i++) {
    size_t length = strlen(names.folders[i]);
    /* The slash test keeps "/data" from admitting "/database/x.db". */
    if (strncmp(absolute, names.folders[i], length) == 0 && absolute[length] == '/' && absolute[length + 1] != 0)
      return 1;
  }
  return 0;
}

int sqlChosenFullPathName(sqlite3_vfs* vfs, const char* name, int outSize, char* out) {
  if (names.hostOpenDepth > 0) {
    int rc = bedrock_host_full_path_name(vfs, name, outSize, out);
    if (rc == SQLITE_OK) rememberFolderOf(out);
    return rc;
  }
  if (names.count == 0 || climbsOut(name)) return SQLITE_CANTOPEN;
  char placed[kMaxFolderLength * 2];
  const char* request = name;
  if (name[0] != '/') {
    /* Counts the slash and the terminator, so snprintf cannot cut the path short and name another
       file. */
    if (strlen(names.folders[names.latest]) + 1 + strlen(name) + 1 > sizeof placed) return SQLITE_CANTOPEN;
    sqlite3_snprintf((int)sizeof placed, placed, "%s/%s", names.folders[names.latest], name);
    request = placed;
  }
  int rc = bedrock_host_full_path_name(vfs, request, outSize, out);
  if (rc != SQLITE_OK) return rc;
  /* The host's result is what gets opened, so it is checked again rather than the request. */
  return !climbsOut(out) && insideRememberedFolder(out) ? SQLITE_OK : SQLITE_CANTOPEN;
}
