/*
 * Checks the order in which the home folder is chosen, changing HOME for the process and restoring
 * it afterwards.
 */
#include "tarvo/files/home_folder.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Puts HOME back as it was when the test ends.
class SavedHome {
 public:
  SavedHome() {
    // Copied, because a later setenv may invalidate the pointer that getenv returned.
    if (const char* home = std::getenv("HOME")) saved_ = home;
  }
  ~SavedHome() {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }

 private:
  // No value means HOME was unset, which the destructor restores differently from an empty HOME.
  std::optional<std::string> saved_;
};

TEST(HomeFolder, IsHomeWhenSetElseTheAccountsFolder) {
  SavedHome saved;
  ::setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(tarvo::homeFolder(), "/somewhere/else");

  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  for (const bool empty : {true, false}) {
    if (empty) ::setenv("HOME", "", 1);
    else ::unsetenv("HOME");
    EXPECT_EQ(tarvo::homeFolder(), account->pw_dir) << (empty ? "empty" : "unset");
  }
}

}  // namespace
