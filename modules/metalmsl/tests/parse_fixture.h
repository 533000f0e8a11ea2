// Tokenizes and parses a source text for a test, owning everything it creates.
#pragma once

#include "msl_parser_internal.h"
#include "msl_syntax_tree.h"

#include <memory>
#include <string>
#include <vector>

// Runs the tokenizer when a ParsedSource is built and leaves the parser at the first token, so a
// test can call parse_top_level or a single parser function, then read errors as comparable
// values.
struct ParseError {
  std::string message;
  int32_t line;
  int32_t column;
  bool operator==(const ParseError&) const = default;
};

class ParsedSource {
 public:
  explicit ParsedSource(std::string text) : text_(std::move(text)), parser_(std::make_unique<MslParser>()) {
    // Points into text_, and the parser in turn points at source_, the tokens and the arenas, so
    // the fixture must stay in place while it or its nodes are used.
    source_ = MslSource{text_.c_str(), static_cast<int32_t>(text_.size()), "<input>"};
    msl_tokenize_source(&source_, tokens_.get(), 1);
    *parser_ = MslParser{};
    parser_->source = &source_;
    parser_->tokens = tokens_.get();
    parser_->arenas = arenas_.get();
  }

  const MslNode* parse_top_level() {
    root_ = msl_parse_top_level(parser_.get());
    return root_;
  }

  MslParser* parser() { return parser_.get(); }

  std::vector<ParseError> errors() const {
    std::vector<ParseError> out;
    for (int32_t i = 0; i < parser_->error_count; ++i)
      out.push_back({parser_->errors[i], parser_->error_lines[i], parser_->error_columns[i]});
    return out;
  }

 private:
  std::string text_;
  MslSource source_{};
  MslTokenVectorOwner tokens_;
  MslArenasOwner arenas_;
  std::unique_ptr<MslParser> parser_;
  const MslNode* root_ = nullptr;
};
