// The field-reference rewrite of a message: `{0}` and `{name:?}` lose the index or name,
// which become the arguments `, _0` and `, name` of the `write!` call.
#pragma once

#include <string>
#include <string_view>

#include "tokens/tokens.hpp"

namespace proselabel::fmt {

// Rewrites `value` into `text` and appends the arguments, each a comma and an
// identifier with `span`, to `arguments`; false when some reference cannot be read,
// and then `text` and `arguments` are unspecified.
bool rewrite(std::string_view value, tokens::Span span, std::string& text,
             tokens::TokenStream& arguments);

// At an ASCII digit: "_" and the run of ASCII digits; moves `rest` past the run.
std::string take_int(std::string_view& rest);
// At an ASCII letter or "_": the run of ASCII letters, digits and "_"; moves `rest`
// past the run.
std::string take_ident(std::string_view& rest);

}  // namespace proselabel::fmt
