#pragma once
// A temporary home, a recording page configuration and a recording store remover for window
// model tests.

#include "tarvo/product/desktop_product.h"
#include "test_home.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::test {

class FakePageConfiguration : public PageConfiguration {
 public:
  std::optional<std::string> dataStoreIdentifier() const override { return identifier; }
  bool hasDataStore() const override { return identifier.has_value(); }
  void useDataStore(const std::string& id, bool isEphemeral) override {
    identifier = id;
    ephemeralFlag = isEphemeral;
  }
  void whenDataStoreReleased(std::function<void()> then) override { released.push_back(std::move(then)); }
  void setDrawsBackground(bool draws) override { drawsBackground = draws; }

  // What web content does when the last view using the store goes.
  void releaseStore() {
    for (auto& then : std::exchange(released, {})) then();
  }

  std::optional<std::string> identifier;
  bool ephemeralFlag = false;
  bool drawsBackground = true;
  std::vector<std::function<void()>> released;
};

// Removes store folders at once; a store listed in `failing` reports an error instead.
struct RecordingRemover {
  std::vector<std::string> removed;
  std::vector<std::string> failing;

  DataStoreRemover remover() {
    return [this](const std::string& id, std::function<void(std::optional<std::string>)> done) {
      removed.push_back(id);
      if (std::find(failing.begin(), failing.end(), id) != failing.end()) done(std::string("busy"));
      else done(std::nullopt);
    };
  }
};

class ProductTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& product : products_) {
      if (product) product->close();
    }
    products_.clear();
  }

  // Lives as long as the test's products.
  FakePageConfiguration& newConfiguration() { return configurations_.emplace_back(); }

  DesktopProduct* make(FakePageConfiguration& configuration, std::optional<std::string> url,
                       const std::string& profile = "default", bool ephemeral = false) {
    auto product = DesktopProduct::create({configuration, std::move(url), profile, ephemeral, stores.remover()});
    products_.push_back(std::move(product));
    return products_.back().get();
  }

  nlohmann::json readHome(const std::string& relative) const {
    std::ifstream in(home.path / relative);
    return nlohmann::json::parse(in, nullptr, false);
  }

  std::deque<FakePageConfiguration> configurations_;
  TemporaryHome home;
  RecordingRemover stores;
  std::vector<std::unique_ptr<DesktopProduct>> products_;
};

}  // namespace tarvo::test
