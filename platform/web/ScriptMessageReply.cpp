/*
 * Settles a page's promise once by treating the held reply pointer as the right to answer. The
 * answering methods get it through take(), which leaves null behind, so a later answer finds
 * nothing and is only logged. A pointer still held at destruction or before a move assignment goes
 * to release(), which rejects the promise.
 */
#include "web/ScriptMessageReply.h"

#include "web/JscJson.h"

#include <cstdio>
#include <utility>

namespace tarvo::web {

// Takes its own reference on the reply, so the answer can come after the signal handler that
// delivered it has returned.
ScriptMessageReply::ScriptMessageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(app::GObjectPtr<JSCContext>::retain(context)) {}

ScriptMessageReply::ScriptMessageReply(ScriptMessageReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)), context_(std::move(other.context_)) {}

ScriptMessageReply& ScriptMessageReply::operator=(ScriptMessageReply&& other) noexcept {
    if (this != &other) {
        // The reply held so far would be lost in the overwrite, so its promise is rejected first.
        release();
        reply_ = std::exchange(other.reply_, nullptr);
        context_ = std::move(other.context_);
    }
    return *this;
}

ScriptMessageReply::~ScriptMessageReply() { release(); }

void ScriptMessageReply::release() noexcept {
    if (!reply_) return;
    webkit_script_message_reply_return_error_message(reply_, "no reply from native code");
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

WebKitScriptMessageReply* ScriptMessageReply::take() {
    if (!reply_) std::fprintf(stderr, "[web] script message answered twice; the second answer is ignored\n");
    return std::exchange(reply_, nullptr);
}

void ScriptMessageReply::returnValue(JSCValue* value) {
    if (WebKitScriptMessageReply* reply = take()) {
        webkit_script_message_reply_return_value(reply, value);
        webkit_script_message_reply_unref(reply);
    }
}

void ScriptMessageReply::returnJson(const nlohmann::json& value) {
    // Checked before the conversion, so no JavaScript value is built for a reply that is already
    // spent.
    if (answered()) {
        take();  // reports the second answer
        return;
    }
    app::GObjectPtr<JSCValue> converted = app::GObjectPtr<JSCValue>::adopt(fromJson(context_.get(), value));
    returnValue(converted.get());
}

void ScriptMessageReply::returnErrorMessage(const std::string& message) {
    if (WebKitScriptMessageReply* reply = take()) {
        webkit_script_message_reply_return_error_message(reply, message.c_str());
        webkit_script_message_reply_unref(reply);
    }
}

}  // namespace tarvo::web
