// One translation unit of the crate's build: the token layer. The crate compiles the
// core on every cold build of every user, and each translation unit costs a fixed
// start-up on top of its code, so the sources are compiled in four bundles of about the
// same size, which run in parallel. The sources stay one file per responsibility.
#include "tokens/stream.cpp"
#include "tokens/literal.cpp"
#include "tokens/unicode.cpp"
#include "tokens/quote.cpp"
#include "tokens/wire.cpp"
