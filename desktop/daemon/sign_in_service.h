#pragma once
// A stand-in for the maker's sign-in service on 127.0.0.1: "/api/auth/me" answers a known bearer
// token with {"user": …} and anything else with 401. Serves from the default main context.

#include <map>
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace tarvo::daemon {

class SignInService {
 public:
  SignInService();
  ~SignInService();
  SignInService(const SignInService&) = delete;
  SignInService& operator=(const SignInService&) = delete;

  // The user the service reports for a token; unknown tokens are answered 401.
  void setUser(const std::string& token, nlohmann::json user) { users_[token] = std::move(user); }
  void forget(const std::string& token) { users_.erase(token); }

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // Session checks received so far.
  int checks() const { return checks_; }

 private:
  static void me(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self);

  SoupServer* server_ = nullptr;
  int port_ = 0;
  int checks_ = 0;
  std::map<std::string, nlohmann::json> users_;
};

}  // namespace tarvo::daemon
