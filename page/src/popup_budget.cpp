/*
 * Decides whether a page may open a window: take() returns nothing and spends the granted gesture,
 * or returns the reason for refusing.
 */
#include "tarvo/page/popup_budget.h"

namespace tarvo::page {

std::optional<std::string> PopupBudget::take(bool engineGesture) {
  if (!engineGesture || !granted_) return std::string("only a click or key press in the page opens one");
  if (opened_ >= maxPopupsPerLoad)
    return "a page may open at most " + std::to_string(maxPopupsPerLoad) + " windows each time it loads";
  granted_ = false;
  ++opened_;
  return std::nullopt;
}

}  // namespace tarvo::page
