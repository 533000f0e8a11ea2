#pragma once
// The process-wide state the window models share: the live products, the stay-on-top default,
// the sign-in record's watch and its last-read record, and whether the first product ran.

#include "tarvo/dispatch/file_watch.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>

namespace tarvo {

class DesktopProduct;

struct ProductRegistry {
    bool firstProductStarted = false;
    std::set<DesktopProduct*> liveProducts;
    bool stayOnTopDefault = false;
    std::optional<dispatch::DirectoryWatch> signInWatch;
    std::optional<nlohmann::json> lastSignIn;

    static ProductRegistry& shared();
};

// Makes the sign-in record's folder (0700) and starts watching it; false when either fails.
bool startSignInWatch(ProductRegistry& registry);
void stopSignInWatch(ProductRegistry& registry);

} // namespace tarvo
