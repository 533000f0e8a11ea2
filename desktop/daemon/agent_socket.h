#pragma once
// The daemon's agent WebSocket on 127.0.0.1: one JSON object per message, requests carry an "id"
// that the answer repeats. Each request goes to the responder, which answers now, later or never,
// on the connection that asked. Browsers name the page that opens a connection: only the
// allowed origins (the runtime page's) get one; clients that name no origin are not browsers.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace tarvo::daemon {

class AgentSocket {
 public:
  // Sends one object to the connection a request came from; nothing once it closed.
  using Answer = std::function<void(const nlohmann::json& message)>;
  using Responder = std::function<void(AgentSocket& socket, const nlohmann::json& request, const Answer& answer)>;

  // `allowedOrigins`: the "Origin" values (scheme://host:port) a connection may name.
  explicit AgentSocket(Responder responder, std::vector<std::string> allowedOrigins = {});
  ~AgentSocket();
  AgentSocket(const AgentSocket&) = delete;
  AgentSocket& operator=(const AgentSocket&) = delete;

  // Listens on 127.0.0.1:port (0 picks one). False with `error` set on failure.
  bool listen(int port, std::string& error);
  int port() const { return port_; }

  // Sends one object to every connected client.
  void send(const nlohmann::json& message);
  // Closes every connection normally.
  void closeAll();
  size_t connections() const { return connections_.size(); }

  // What this stand-in daemon answers: empty lists, empty paths and an error for the commands
  // that need a real agent.
  static void answerAsStandIn(AgentSocket& socket, const nlohmann::json& request, const Answer& answer);

  // The code of the error answer to a frame that is not a request: not JSON, not an object, an
  // "id" that is not a number or a "type" that is not a string.
  static constexpr const char* badRequestCode = "BAD_REQUEST";
  // That answer ({"id", "error", "code"}, the id null unless it is a number), or nothing for a
  // well-formed request. `request` is `frame` parsed (discarded when it is not JSON).
  static std::optional<nlohmann::json> refusal(std::string_view frame, const nlohmann::json& request);

  // The largest message read; a longer one closes its connection with the code 1009 ("message
  // too big") and a reason that names the bound.
  static constexpr size_t maxMessageBytes = 1u << 20;
  // Connections the kernel holds while the socket is busy taking others: a burst of clients waits
  // there instead of being turned away.
  static constexpr int listenBacklog = 4096;

  // Whether a connection naming this origin (none for clients that name none) is allowed.
  bool allowedOrigin(const char* origin) const;

 private:
  static void screen(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self);
  static void opened(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection, gpointer self);
  static void arrived(SoupWebsocketConnection* connection, gint type, GBytes* message, gpointer self);
  static void closed(SoupWebsocketConnection* connection, gpointer self);
  static void failed(SoupWebsocketConnection* connection, GError* error, gpointer self);

  Responder responder_;
  std::vector<std::string> allowedOrigins_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::vector<SoupWebsocketConnection*> connections_;  // references of ours
};

}  // namespace tarvo::daemon
