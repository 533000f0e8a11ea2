#pragma once
// The sign-in record shared by every program of the product (electron/userData/desktop-auth.json
// under the home directory, owner-only) and the rules about sign-in URLs.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo {

inline constexpr const char* signInRecordFileName = "electron/userData/desktop-auth.json";

// The maker's web domains, settings of the build.
std::string companionWebDomain();
std::string productWebDomain();
// "https://" + companionWebDomain(): the origin of a record that names none.
std::string defaultSignInOrigin();

std::filesystem::path signInRecordPath();

// The stored record; {} when there is none, it cannot be read, or a member has the wrong type
// (a token that is not a non-empty string; a version that is not a number; a user that is neither
// null nor an object with a text "id"; an origin, source, updatedAt, accountId or validatedAt that
// is not a string).
nlohmann::json readSignInRecord();

// Validates and stores a session (token trimmed, user kept only with a text "id", origin and
// source kept from a stored record with the same token). The written record, or none when there
// is no usable token or the file could not be written.
std::optional<nlohmann::json> writeAuth(const nlohmann::json& session);

// Removes the record file; true also when there was none.
bool clearSignInRecord();

// What "auth-changed" carries for a record: the record, or {"token": null, "user": null} when empty.
nlohmann::json signInEventValue(const nlohmann::json& record);

// The URL may be opened as a sign-in page: "/auth/login" on https and the maker's domains, or on a
// loopback host with the same origin as the runtime page.
bool allowedLogin(const std::string& url, const std::optional<std::string>& launchURL);

// tarvo://auth-callback with no port, path, query, user or password (the fragment is free).
bool isSignInCallback(const std::string& url);

// Now as ISO 8601 in UTC, seconds precision ("2026-01-02T03:04:05Z").
std::string isoTimeNow();

}  // namespace tarvo
