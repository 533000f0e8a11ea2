// Node.js on the "node host" thread: initialised once per process with signal handling
// and the inspector left to the process (it shares the process with JavaScriptCore),
// running host.mjs with the linked binding `tarvo_app`.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <node_api.h>

namespace tarvo::nodehost {

// Puts the Node library that holds Node-API in the process's global scope, so that addons the
// script loads find its functions; false when it cannot.
bool makeNodeApiGlobal();

// The six arguments Node is started with.
std::vector<std::string> nodeArguments(const std::string& program, const std::string& nodeDir,
                                       const std::string& profile);

// Starts the "node host" thread (64 MiB stack); `exited` is posted to the main thread
// when it ends, whether or not a script ran.
void startNodeThread(std::vector<std::string> arguments, std::function<void()> exited);

// Defines the functions of `tarvo_app` on `exports`.
napi_value initTarvoApp(napi_env env, napi_value exports);

}  // namespace tarvo::nodehost
