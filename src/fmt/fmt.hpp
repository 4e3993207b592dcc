// The field-reference rewrite of a message: `{0}` and `{name:?}` lose the index or name,
// which become the arguments `, _0` and `, name` of the `write!` call.
#pragma once

#include "base.hpp"
#include "tokens/tokens.hpp"

namespace proselabel::fmt {

// Rewrites `value` into `text` and appends the arguments, each a comma and an
// identifier with `span`, to `arguments`; false when some reference cannot be read,
// and then what was appended to `text` and `arguments` is unspecified.
bool rewrite(Str value, tokens::Span span, String& text, tokens::TokenStream& arguments);

// At an ASCII digit: appends "_" and the run of ASCII digits to `binding`; moves `rest`
// past the run.
void take_int(Str& rest, String& binding);
// At an ASCII letter or "_": the run of ASCII letters, digits and "_"; moves `rest`
// past the run.
Str take_ident(Str& rest);

}  // namespace proselabel::fmt
