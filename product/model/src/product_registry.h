#pragma once
// The process-wide state the window models share: the live products, the stay-on-top default,
// the sign-in record's watch, and whether the first product ran.

#include "tarvo/product/signin/sign_in_watch.h"

#include <memory>
#include <set>

namespace tarvo {

class DesktopProduct;

struct ProductRegistry {
  bool firstProductStarted = false;
  std::set<DesktopProduct*> liveProducts;
  bool stayOnTopDefault = false;
  // The one watch of the process: it keeps the last-read record and broadcasts its changes.
  std::unique_ptr<SignInWatch> signInWatch;

  static ProductRegistry& shared();
};

// Makes the sign-in record's folder (0700) and starts watching it, broadcasting "auth-changed"
// through `broadcast`; false when either fails.
bool startSignInWatch(ProductRegistry& registry, SignInWatch::Broadcast broadcast);
void stopSignInWatch(ProductRegistry& registry);

}  // namespace tarvo
