// One translation unit of the crate's build (see tokens.cpp): the derive itself and the
// C ABI.
#include "fmt/fmt.cpp"
#include "attr/attr.cpp"
#include "expand/bounds.cpp"
#include "expand/impls.cpp"
#include "lib.cpp"
