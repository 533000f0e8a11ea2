// The realm host as the realm process drives it: the realms operations plus `relink`.
// The realm process creates one on "hello" through the installed factory.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "realm/protocols/tarvo_realm_page.h"
#include "realm/protocols/tarvo_realm_stage.h"
#include "realm/protocols/tarvo_realms.h"

namespace tarvo::realm {

class RealmProcessHost : public TarvoRealms {
 public:
  // Replaces every open realm's display link with a new one from the stage (the
  // stage's screen may have changed), keeping its paused state.
  virtual void relink() = 0;
};

// Makes the realm host of one page: page proxy, stage, runtime scripts directory.
using RealmHostFactory = std::function<std::unique_ptr<RealmProcessHost>(
    std::shared_ptr<TarvoRealmPage> page, std::shared_ptr<TarvoRealmStage> stage, const std::string& scripts)>;

// Installs the factory that "hello" uses; call before the realm process runs its loop.
// Without one, "hello" still sets up the stage and reports the layer context, and the
// operations that need a realm host do nothing.
void setRealmHostFactory(RealmHostFactory factory);
const RealmHostFactory& realmHostFactory();

}  // namespace tarvo::realm
