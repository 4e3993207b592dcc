// Reading messages from attributes and rendering them. A message is the first
// `proselabel("...")` literal as written or, failing that, the first doc attribute's
// text cleaned of comment decoration; either way it goes through the field-reference
// rewrite before it is returned. Misused attributes abort the expansion, so no
// operation here has an error result. An enum's own message is read once, at the first
// variant that asks for it, and every variant's record points at that one copy.
//
// Rendering uses fixed templates; `formatter` is interpolated with the mixed-site span
// so that a field bound as `formatter` cannot shadow the `fmt` parameter.
#include "attr/attr.hpp"

#include <cstddef>  // size_t
#include <utility>  // move

#include "abort.hpp"
#include "fmt/fmt.hpp"
#include "tokens/quote.hpp"

namespace proselabel::attr {

namespace {

constexpr std::string_view must_contain_message =
    "#[proselabel(\"foo\")] must contain string arguments";
constexpr std::string_view multi_line_message =
    "Multi-line comments are disabled by default by proselabel. Please consider using block "
    "doc comments (/** */) or adding the #[ignore_extra_doc_attributes] attribute to your "
    "type next to the derive.";
constexpr std::string_view doc_form_message = "not implemented";
constexpr std::string_view missing_enum_message =
    "Missing doc comment on enum with #[prefix_enum_doc_attributes]. Please remove the "
    "attribute or add a doc comment to the enum itself.";

tokens::Ident formatter_ident() { return tokens::Ident::from_parts("formatter", false, tokens::mixed_site); }

const syntax::Attribute* first_ident_attr(const std::vector<syntax::Attribute>& attrs,
                                          std::string_view name) {
    for (const auto& attr : attrs) {
        if (attr.path.is_ident(name)) return &attr;
    }
    return nullptr;
}

bool has_ident_attr(const std::vector<syntax::Attribute>& attrs, std::string_view name) {
    return first_ident_attr(attrs, name) != nullptr;
}

Display shorthand_expanded(tokens::Literal literal) {
    Display display{std::move(literal), {}};
    display.expand_shorthand();
    return display;
}

Display from_proselabel_attr(const syntax::Attribute& attr) {
    syntax::Result<tokens::Literal> literal = attr.parse_args_str_lit();
    if (!literal) {
        std::string message(must_contain_message);
        message += ": ";
        message += literal.error().message;
        abort_expansion(std::move(message));
    }
    return shorthand_expanded(std::move(literal.value()));
}

std::optional<Display> from_doc_attrs(const std::vector<syntax::Attribute>& attrs,
                                      bool ignore_extra) {
    const syntax::Attribute* first = nullptr;
    std::size_t count = 0;
    for (const auto& attr : attrs) {
        if (!attr.path.is_ident("doc")) continue;
        if (!first) first = &attr;
        ++count;
    }
    if (count > 1 && !ignore_extra) abort_expansion(std::string(multi_line_message));
    if (!first) return std::nullopt;
    std::optional<tokens::Literal> literal;
    if (first->form == syntax::AttrForm::NameValue) literal = first->value.as_str_lit();
    std::string value;
    if (!literal || !literal->string_value(value)) abort_expansion(std::string(doc_form_message));
    // The rewrite reads the cleaned text itself rather than a literal made from it and
    // decoded again; the literal of the cleaned text is made only when it is kept.
    const std::string cleaned = clean_doc_text(value);
    const tokens::Span span = literal->span;
    Display display;
    std::string text;
    if (fmt::rewrite(cleaned, span, text, display.arguments)) {
        display.format_string = tokens::Literal::string(text, span);
    } else {
        display.format_string = tokens::Literal::string(cleaned, span);
        display.arguments = tokens::TokenStream();
    }
    return display;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether `text` is exactly one well-formed character that is white space.
bool is_white_space_char(std::string_view text) {
    std::size_t pos = 0;
    char32_t c = 0;
    return tokens::decode_utf8(text, pos, c) && pos == text.size() && tokens::is_white_space(c);
}

std::string_view trim_start(std::string_view text) {
    for (;;) {
        std::size_t pos = 0;
        char32_t c = 0;
        if (!tokens::decode_utf8(text, pos, c) || !tokens::is_white_space(c)) return text;
        text.remove_prefix(pos);
    }
}

std::string_view trim_end(std::string_view text) {
    for (;;) {
        std::size_t start = text.size();
        while (start > 0 && text.size() - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start - 1]))) {
            --start;
        }
        if (start == 0) return text;
        --start;
        const std::string_view last = text.substr(start);
        if (!is_white_space_char(last)) return text;
        text.remove_suffix(last.size());
    }
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view clean_line(std::string_view line) {
    line = trim(line);
    while (!line.empty() && line.front() == '*') line.remove_prefix(1);
    return trim(line);
}

}  // namespace

void Display::expand_shorthand() {
    const tokens::Span span = format_string.span;
    // Builders only hand in string literals; anything else is left as it stands.
    std::string value;
    if (!format_string.string_value(value)) return;
    std::string text;
    tokens::TokenStream rewritten;
    if (!fmt::rewrite(value, span, text, rewritten)) return;
    format_string = tokens::Literal::string(text, span);
    arguments = std::move(rewritten);
}

void Display::emit_tokens(tokens::TokenStream& out) const {
    static const tokens::Template call("write ! ( #formatter , #format_string #arguments )");
    call.expand(out, {{"formatter", formatter_ident()},
                      {"format_string", format_string},
                      {"arguments", arguments}});
}

void VariantDisplay::emit_tokens(tokens::TokenStream& out) const {
    if (enum_message) {
        static const tokens::Template separator("? ; write ! ( #formatter , \": \" ) ? ;");
        enum_message->emit_tokens(out);
        separator.expand(out, {{"formatter", formatter_ident()}});
    }
    variant_message.emit_tokens(out);
}

AttrsHelper::AttrsHelper(const std::vector<syntax::Attribute>& attrs)
    : ignore_extra_doc_attributes(has_ident_attr(attrs, "ignore_extra_doc_attributes")),
      prefix_enum_doc_attributes(has_ident_attr(attrs, "prefix_enum_doc_attributes")) {}

std::optional<Display> AttrsHelper::display(const std::vector<syntax::Attribute>& attrs) const {
    if (const syntax::Attribute* attr = first_ident_attr(attrs, "proselabel")) {
        return from_proselabel_attr(*attr);
    }
    return from_doc_attrs(attrs, ignore_extra_doc_attributes);
}

std::optional<VariantDisplay> AttrsHelper::display_with_input(
    const std::vector<syntax::Attribute>& enum_attrs,
    const std::vector<syntax::Attribute>& variant_attrs) const {
    const Display* enum_message = nullptr;
    if (prefix_enum_doc_attributes) {
        // Read before the variant, so its aborts come first, as when it was read per variant.
        if (!enum_message_) {
            enum_message_ = display(enum_attrs);
            if (!enum_message_) abort_expansion(std::string(missing_enum_message));
        }
        enum_message = &*enum_message_;
    }
    std::optional<Display> variant_message = display(variant_attrs);
    if (!variant_message) return std::nullopt;
    return VariantDisplay{enum_message, std::move(*variant_message)};
}

std::string clean_doc_text(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    bool first = true;
    for (;;) {
        const std::size_t end = text.find('\n');
        if (!first) joined.push_back('\n');
        first = false;
        joined.append(clean_line(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    const std::string_view trimmed = trim(joined);
    const std::size_t offset = static_cast<std::size_t>(trimmed.data() - joined.data());
    const std::size_t size = trimmed.size();
    joined.erase(0, offset);
    joined.resize(size);
    return joined;
}

}  // namespace proselabel::attr
