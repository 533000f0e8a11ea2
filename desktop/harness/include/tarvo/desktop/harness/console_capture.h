#pragma once
// The script the harness puts first into every page and frame of the served web view: it keeps
// the page's errors and warnings in `window.__hlog` for a client to read with "/js".

namespace tarvo::harness {

extern const char* const consoleCaptureScript;

}  // namespace tarvo::harness
