#include "js/EngineStart.h"

#include <JavaScriptCore/JavaScript.h>

namespace tarvo::js {

void startEngineOnThisThread() {
    // Making a context group is the public way to have the engine set itself up.
    [[maybe_unused]] static const bool started = [] {
        JSContextGroupRelease(JSContextGroupCreate());
        return true;
    }();
}

}  // namespace tarvo::js
