/*
 * Hands both names to GLib, which holds them for the whole process.
 */
#include "app/ProgramName.h"

#include <glib.h>

namespace tarvo::app {

void setProgramNames(const std::string& programName, const std::string& applicationName) {
  g_set_prgname(programName.c_str());
  g_set_application_name(applicationName.c_str());
}

}  // namespace tarvo::app
