#include "tarvo/desktop/harness/harness_request.h"

namespace tarvo::harness {

bool requestAllowed(const RequestSender& sender, int port)
{
    if (sender.origin || (sender.fetchSite && *sender.fetchSite != "none"))
        return false;
    return sender.host && *sender.host == "127.0.0.1:" + std::to_string(port);
}

RequestBody parseRequestBody(std::string_view bytes, bool truncated)
{
    RequestBody body;
    if (truncated) {
        body.error = "request body too large";
        return body;
    }
    if (bytes.empty())
        return body;
    auto parsed = nlohmann::json::parse(bytes, nullptr, false);
    if (parsed.is_discarded())
        body.error = "request body is not valid json";
    else if (parsed.is_object())
        body.object = std::move(parsed);
    return body;
}

nlohmann::json failure(const std::string& error)
{
    return {{"ok", false}, {"error", error}};
}

std::string replyText(const nlohmann::json& reply)
{
    try {
        return reply.dump();
    } catch (const nlohmann::json::exception&) {
        return "null";
    }
}

} // namespace tarvo::harness
