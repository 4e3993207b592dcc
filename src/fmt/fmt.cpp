// The field-reference rewrite of a message. One left-to-right pass over the literal's
// value copies text to the output, keeps `{{` doubled, and at every other `{` reads an
// index or a name, drops it from the text and adds `, binding` to the arguments. A
// reference that cannot be read abandons the pass, and the record keeps the literal it
// was built with: a message is rewritten whole or not at all.
#include "fmt/fmt.hpp"

#include <optional>

#include "attr/attr.hpp"
#include "tokens/tokens.hpp"

namespace proselabel {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ident_char(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_'; }

// The length of the run at the start of `text` whose bytes satisfy `pred`; bytes of
// non-ASCII characters are all >= 0x80 and so never satisfy it.
template <class Pred>
std::size_t run_length(std::string_view text, Pred pred) {
    std::size_t n = 0;
    while (n < text.size() && pred(text[n])) ++n;
    return n;
}

struct Rewrite {
    std::string text;
    tokens::TokenStream arguments;
};

// The rewritten text and arguments, or nullopt when some reference cannot be read.
std::optional<Rewrite> rewrite(std::string_view rest, tokens::Span span) {
    Rewrite out;
    for (;;) {
        const std::size_t brace = rest.find('{');
        if (brace == std::string_view::npos) {
            out.text.append(rest);
            return out;
        }
        out.text.append(rest.substr(0, brace + 1));
        rest.remove_prefix(brace + 1);
        if (!rest.empty() && rest.front() == '{') {
            out.text.push_back('{');
            rest.remove_prefix(1);
            continue;
        }
        if (rest.empty()) return std::nullopt;
        std::string binding;
        if (is_ascii_digit(rest.front())) {
            binding = take_int(rest);
        } else if (is_ascii_alpha(rest.front()) || rest.front() == '_') {
            binding = take_ident(rest);
        } else {
            return std::nullopt;
        }
        if (rest.empty()) return std::nullopt;
        tokens::emit(out.arguments, tokens::Punct{',', tokens::Spacing::Alone, span});
        tokens::emit(out.arguments, tokens::Ident(binding, span));
    }
}

}  // namespace

std::string take_int(std::string_view& rest) {
    const std::size_t n = run_length(rest, is_ascii_digit);
    std::string binding = "_";
    binding.append(rest.substr(0, n));
    rest.remove_prefix(n);
    return binding;
}

std::string take_ident(std::string_view& rest) {
    const std::size_t n = run_length(rest, is_ident_char);
    std::string name(rest.substr(0, n));
    rest.remove_prefix(n);
    return name;
}

void Display::expand_shorthand() {
    const tokens::Span span = format_string.span;
    // Builders only hand in string literals; anything else is left as it stands.
    const std::optional<std::string> value = format_string.string_value();
    if (!value) return;
    std::optional<Rewrite> done = rewrite(*value, span);
    if (!done) return;
    format_string = tokens::Literal::string(done->text, span);
    arguments = std::move(done->arguments);
}

}  // namespace proselabel
