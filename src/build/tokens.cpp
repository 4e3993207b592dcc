// One translation unit of the crate's build: the token layer, with the syntax errors and
// generics. The crate compiles the core on every cold build of every user, and each
// translation unit costs a fixed start-up (its headers, and the inline functions it
// emits again) on top of its code, so the sources are compiled in three bundles of about
// the same size, which run in parallel: four cost 0.1 s more CPU for no shorter a
// build. The sources stay one file per responsibility.
#include "tokens/stream.cpp"
#include "tokens/literal.cpp"
#include "tokens/unicode.cpp"
#include "tokens/quote.cpp"
#include "tokens/wire.cpp"
#include "syntax/error.cpp"
#include "syntax/generics.cpp"
