#pragma once
// What a device window model needs of the configuration its page web view is made with: the
// website data store and the page background.

#include <functional>
#include <optional>
#include <string>

namespace tarvo {

class PageConfiguration {
 public:
  virtual ~PageConfiguration() = default;

  // The identifier of the configuration's website data store, when it has one of ours.
  virtual std::optional<std::string> dataStoreIdentifier() const = 0;
  virtual bool hasDataStore() const = 0;
  // Makes the store with this identifier the configuration's store; `ephemeral` flags it as
  // one whose data is not kept.
  virtual void useDataStore(const std::string& identifier, bool ephemeral) = 0;
  // Runs `released` once the web content side has let go of the configuration's store.
  virtual void whenDataStoreReleased(std::function<void()> released) = 0;

  // The page draws no background of its own, so the window's transparency shows through.
  virtual void setDrawsBackground(bool draws) = 0;
};

}  // namespace tarvo
