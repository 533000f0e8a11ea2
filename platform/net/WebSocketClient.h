#pragma once
// A WebSocket client for text messages (libsoup), on the main context. Texts sent before the
// connection opens wait for it. The events are told only while the client lives; a connect under
// way holds the client until it finishes.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::net {

struct WebSocketEvents {
  std::function<void(const std::string& text)> message;
  // The connection could not be made (not told for a connect cancelled by close): the reason
  // where the library gave one.
  std::function<void(const std::optional<std::string>& reason)> connectFailed;
  // The open connection ended: the error that ended it, if any.
  std::function<void(const std::optional<std::string>& error)> closed;
};

class WebSocketClient : public std::enable_shared_from_this<WebSocketClient> {
 public:
  // Starts connecting to `url` (ws:// or wss://).
  static std::shared_ptr<WebSocketClient> connect(const std::string& url, WebSocketEvents events);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Sends, or queues while connecting; false when the connection is not open.
  bool sendText(const std::string& text);
  // Cancels a connect, stops the events and closes an open connection normally.
  void close();

  struct State;

 private:
  explicit WebSocketClient(WebSocketEvents events);
  void start(const std::string& url);

  std::unique_ptr<State> state_;
};

}  // namespace tarvo::net
