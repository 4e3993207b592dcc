// One translation unit of the crate's build (see tokens.cpp): items, nodes and errors.
#include "syntax/error.cpp"
#include "syntax/nodes.cpp"
#include "syntax/items.cpp"
