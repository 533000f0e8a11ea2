#pragma once

#include "app/GObjectPtr.h"

#include <jsc/jsc.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <string>

namespace tarvo::web {

// The answer channel of one message a page posted to a handler with reply: the page's promise
// resolves with the value or rejects with the error message. Answer once, now or later (the
// object may be moved into a callback). Dropped unanswered, it rejects the promise so the page
// does not wait forever.
class ScriptMessageReply {
public:
    ScriptMessageReply(WebKitScriptMessageReply* reply, JSCContext* context);
    ScriptMessageReply(const ScriptMessageReply&) = delete;
    ScriptMessageReply& operator=(const ScriptMessageReply&) = delete;
    ScriptMessageReply(ScriptMessageReply&& other) noexcept;
    ScriptMessageReply& operator=(ScriptMessageReply&& other) noexcept;
    ~ScriptMessageReply();

    void returnValue(JSCValue* value);
    void returnJson(const nlohmann::json& value);
    void returnErrorMessage(const std::string& message);

    bool answered() const noexcept { return reply_ == nullptr; }

private:
    void release() noexcept;
    // The reply to answer with, or null (and a diagnostic) if it was answered already.
    WebKitScriptMessageReply* take();
    WebKitScriptMessageReply* reply_ = nullptr;  // null once answered
    app::GObjectPtr<JSCContext> context_;
};

}  // namespace tarvo::web
