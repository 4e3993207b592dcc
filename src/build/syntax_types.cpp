// One translation unit of the crate's build (see tokens.cpp): types, bounds and generics.
#include "syntax/types.cpp"
#include "syntax/generics.cpp"
