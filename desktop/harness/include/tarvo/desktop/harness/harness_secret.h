#pragma once
// The harness answers only the user who started it. Any local user can reach a loopback port,
// so every request must carry a secret that only this user can read: a random token in the
// private runtime folder (mode 0600 in a 0700 folder), sent as "Authorization: Bearer <token>".
// The token stays the same for every program this user serves, until the runtime folder goes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::harness {

// <runtime folder>/harness-secret
std::filesystem::path harnessSecretPath();

// The user's harness secret: the one in the file when it is ours, private and well formed,
// else a new one written there (atomically; programs starting together agree on one).
// None, with the reason in `error`, when it can be neither read nor written.
std::optional<std::string> harnessSecret(std::string& error);

// Whether an Authorization header value carries `secret` ("Bearer <secret>"); compared in
// constant time.
bool carriesSecret(const std::optional<std::string>& authorization, std::string_view secret);

}  // namespace tarvo::harness
