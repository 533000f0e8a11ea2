/*
 * Keeps one process-wide host factory, which the setter replaces and the getter returns by
 * reference, empty until set.
 */
#include "realm/protocols/realm_process_host.h"

namespace tarvo::realm {
namespace {

RealmHostFactory& installedFactory() {
  static RealmHostFactory factory;
  return factory;
}

}  // namespace

void setRealmHostFactory(RealmHostFactory factory) { installedFactory() = std::move(factory); }

const RealmHostFactory& realmHostFactory() { return installedFactory(); }

}  // namespace tarvo::realm
