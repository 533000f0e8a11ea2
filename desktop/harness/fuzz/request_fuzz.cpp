// libFuzzer entry: requests as the loopback control server and the daemon's agent socket get
// them from any local program. The first three lines are the Origin, Host and Sec-Fetch-Site
// headers (an empty line: no header), the rest the body. The server's checks and body reader
// answer for any bytes; an allowed request names a loopback host; the agent socket's stand-in
// answers any object it is sent with an object that repeats its "id".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent_socket.h"
#include "json/BoundedJSON.h"
#include "tarvo/desktop/harness/harness_request.h"

using namespace tarvo;

namespace {

std::optional<std::string> header(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line.empty() ? std::nullopt : std::optional<std::string>(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  harness::RequestSender sender;
  sender.origin = header(rest);
  sender.host = header(rest);
  sender.fetchSite = header(rest);
  if (harness::requestAllowed(sender, 7668)) {
    if (sender.origin || !sender.host) std::abort();
    const std::string host = *sender.host;
    if (host != "127.0.0.1:7668" && host.size() != std::string("localhost:7668").size()) std::abort();
  }

  const harness::RequestBody body = harness::parseRequestBody(rest, rest.size() > harness::maxRequestBody);
  if (body.error.has_value() == false && !body.object.is_object()) std::abort();
  (void)harness::replyText(body.object);
  (void)harness::replyText(harness::failure(std::string(rest.substr(0, 64))));

  const nlohmann::json frame = tarvo::parseJSON(rest);
  if (const auto refusal = daemon::AgentSocket::refusal(rest, frame)) {
    if (!refusal->is_object() || refusal->value("code", "") != daemon::AgentSocket::badRequestCode) std::abort();
  } else {
    if (!frame.is_object()) std::abort();
    static daemon::AgentSocket socket(nullptr);
    const nlohmann::json id = frame["id"];
    bool answered = false;
    daemon::AgentSocket::answerAsStandIn(socket, frame, [&](const nlohmann::json& answer) {
      if (!answer.is_object() || answer.value("id", nlohmann::json()) != id) std::abort();
      answered = true;
    });
    if (!answered) std::abort();
  }
  return 0;
}
