#pragma once
// The watch on the sign-in record's folder: whenever any program changes the record, every runtime
// page hears "auth-changed". One watch serves the whole process; it lives while some window holds it.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace tarvo {

class SignInWatch {
public:
    // Sends one event to every window.
    using Broadcast = std::function<void(const std::string& name, const nlohmann::json& value)>;

    // The process's watch, made (folder created 0700, record read) when no window holds one.
    // None when the folder cannot be made or watched.
    static std::shared_ptr<SignInWatch> acquire(Broadcast broadcast);

    ~SignInWatch();
    SignInWatch(const SignInWatch&) = delete;
    SignInWatch& operator=(const SignInWatch&) = delete;

    // Reads the record again; broadcasts when it differs from the last one seen.
    void check();

    struct State;

private:
    explicit SignInWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace tarvo
