// One translation unit of the crate's build (see tokens.cpp): the syntax tree's nodes,
// items and types.
#include "syntax/nodes.cpp"
#include "syntax/items.cpp"
#include "syntax/types.cpp"
