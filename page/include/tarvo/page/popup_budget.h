#pragma once
// New windows a page opens (window.open, or a request of its own to the desktop): one for each
// input of the user's in the page, and no more than `maxPopupsPerLoad` for one load of it,
// whichever way it asks. The engine's word that the page is answering the user is needed as well,
// but not enough: it lets one click open any number of windows.

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace tarvo::page {

inline constexpr int maxPopupsPerLoad = 4;

class PopupBudget {
 public:
  // The user pressed a button or key in the page: the next window may open.
  void userActed() { granted_ = true; }
  // The page loaded a new document: its count starts again, and earlier input is spent.
  void newLoad() {
    granted_ = false;
    opened_ = 0;
  }
  // Takes one window for a request the engine says answers the user (`engineGesture`); none
  // when it may open, else why not.
  std::optional<std::string> take(bool engineGesture);

 private:
  bool granted_ = false;
  int opened_ = 0;
};

// The budget of a web view, made on first use: it hears the view's presses of buttons and keys
// before the page does, and starts again at each main-frame commit.
PopupBudget& popupBudgetOf(WebKitWebView* view);

}  // namespace tarvo::page
