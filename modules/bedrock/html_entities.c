/*
 * Finds a character reference's replacement by binary search in the table sorted by name.
 */
#include "html_entities.h"

#include <string.h>

static int compareName(const char* tableName, const char* name, int length) {
  int c = strncmp(tableName, name, (size_t)length);
  if (c != 0) return c;
  /* Equal so far; a longer table name sorts after: "amp" against "am" gives 1. */
  return tableName[length] == 0 ? 0 : 1;
}

const char* htmlEntityLookup(const char* name, int length) {
  int lo = 0, hi = htmlEntityCount - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = compareName(htmlEntityTable[mid].name, name, length);
    if (c == 0) return htmlEntityTable[mid].text;
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return 0;
}
