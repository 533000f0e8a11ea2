// Identifiers of the written WGSL: which names WGSL accepts, and one namespace per module that
// gives every declaration a usable, unique name. Entry points keep their names or fail.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace metalair::wgsl {

// An ASCII identifier of WGSL's grammar: a letter or underscore, then letters, digits and
// underscores; not "_" alone and not starting with "__".
bool is_wgsl_identifier(std::string_view name);

// WGSL keywords and reserved words (the list both translators share).
bool is_reserved_word(std::string_view name);

// Predeclared types and functions the writer spells; declaring one of them would shadow it.
bool is_writer_builtin(std::string_view name);

class Namespace {
 public:
  // The name exactly as given; the reason when it is not a valid, non-reserved, unused identifier.
  std::optional<std::string> claim_exact(const std::string& name);
  // A valid name close to `desired`: invalid characters become "_", reserved and predeclared names
  // and names already given get a suffix.
  std::string claim(std::string_view desired);

 private:
  bool usable(const std::string& name) const;
  std::set<std::string> taken_;
};

}  // namespace metalair::wgsl
