#pragma once
// Scripts a simulator window injects into its page.

namespace tarvo {

// Forwards console.log/info/warn/error, uncaught errors and unhandled rejections to the
// "console" handler as "<level> <arguments joined by spaces>", then calls the replaced function.
extern const char* const consoleForwardingScript;

// The page's way to publish a surface layout.
inline constexpr const char* surfaceLayoutScript =
    "window.__tarvoLayout = value => webkit.messageHandlers.tarvoSurfaceLayout.postMessage(value)";

// Asks the page to toggle its inspector and open the devtools on the inspect tab.
inline constexpr const char* inspectScript =
    "dispatchEvent(new CustomEvent('calvex:shell-command', {detail: {type: 'inspect-toggle', active: true}})); "
    "dispatchEvent(new CustomEvent('calvex:shell-command', {detail: {type: 'devtools-toggle', open: true, tab: 'inspect'}}));";

}  // namespace tarvo
