// The field-reference rewrite of a message. One left-to-right pass over the literal's
// value copies text to the output, keeps `{{` doubled, and at every other `{` reads an
// index or a name, drops it from the text and pushes `, binding` onto the arguments. A
// reference that cannot be read abandons the pass; the caller then keeps the literal it
// started from, so a message is rewritten whole or not at all. A name is pushed as a
// view of the value; an index's binding is built in one buffer that every reference
// reuses.
#include "fmt/fmt.hpp"

#include <cstddef>  // size_t

namespace proselabel::fmt {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ident_char(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_'; }

// The length of the run at the start of `text` whose bytes satisfy `pred`; bytes of
// non-ASCII characters are all >= 0x80 and so never satisfy it.
std::size_t run_length(Str text, bool (*pred)(char)) {
    std::size_t n = 0;
    while (n < text.size() && pred(text[n])) ++n;
    return n;
}

}  // namespace

void take_int(Str& rest, String& binding) {
    const std::size_t n = run_length(rest, is_ascii_digit);
    binding.push_back('_');
    binding.append(rest.substr(0, n));
    rest.remove_prefix(n);
}

Str take_ident(Str& rest) {
    const std::size_t n = run_length(rest, is_ident_char);
    const Str name = rest.substr(0, n);
    rest.remove_prefix(n);
    return name;
}

bool rewrite(Str rest, tokens::Span span, String& text, tokens::TokenStream& arguments) {
    text.reserve(text.size() + rest.size());
    String index;
    for (;;) {
        const std::size_t brace = rest.find('{');
        if (brace == Str::npos) {
            text.append(rest);
            return true;
        }
        text.append(rest.substr(0, brace + 1));
        rest.remove_prefix(brace + 1);
        if (!rest.empty() && rest.front() == '{') {
            text.push_back('{');
            rest.remove_prefix(1);
            continue;
        }
        if (rest.empty()) return false;
        Str binding;
        if (is_ascii_digit(rest.front())) {
            index.clear();
            take_int(rest, index);
            binding = index.str();
        } else if (is_ascii_alpha(rest.front()) || rest.front() == '_') {
            binding = take_ident(rest);
        } else {
            return false;
        }
        if (rest.empty()) return false;
        arguments.push_punct(',', tokens::Spacing::Alone, span);
        // A name such as `self` or `_` is pushed as it is, never as a raw identifier.
        arguments.push_ident(binding, false, span);
    }
}

}  // namespace proselabel::fmt
