// The scanners of the field-reference rewrite; `Display::expand_shorthand` is defined
// beside them in fmt.cpp.
#pragma once

#include <string>
#include <string_view>

namespace proselabel {

// At an ASCII digit: "_" and the run of ASCII digits; moves `rest` past the run.
std::string take_int(std::string_view& rest);
// At an ASCII letter or "_": the run of ASCII letters, digits and "_"; moves `rest`
// past the run.
std::string take_ident(std::string_view& rest);

}  // namespace proselabel
