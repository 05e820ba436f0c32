// Reading past the value of a member nobody asked for, of any type and depth, without
// building it: the open arrays and objects are a stack of bits, so depth costs no recursion.
#pragma once

#include <string_view>
#include <vector>

#include "body_lexer.h"

namespace tapquill::web {

class ValueSkipper {
  public:
    explicit ValueSkipper(BodyLexer& lexer) : lexer_(lexer) {}

    // Reads past one value after whitespace; false once the lexer has recorded a fault.
    bool skip();

  private:
    bool skip_scalar(int c);
    bool skip_key_and_colon(std::string_view eof_message);

    BodyLexer& lexer_;
    std::vector<bool> open_;  // one per open container, innermost last; true for an array
};

}  // namespace tapquill::web
