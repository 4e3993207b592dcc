// Reading messages from attributes and rendering them. A message is the first
// `proselabel("...")` literal as written or, failing that, the first doc attribute's
// text cleaned of comment decoration; either way it goes through the field-reference
// rewrite before it is returned. Misused attributes abort the expansion, so no
// operation here has an error result.
//
// Rendering uses fixed templates; `formatter` is interpolated with the mixed-site span
// so that a field bound as `formatter` cannot shadow the `fmt` parameter.
#include "attr/attr.hpp"

#include <utility>

#include "abort.hpp"
#include "fmt/fmt.hpp"

namespace proselabel {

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

tokens::Ident formatter_ident() { return tokens::Ident("formatter", tokens::mixed_site); }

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
    std::optional<std::string> value;
    if (literal) value = literal->string_value();
    if (!value) abort_expansion(std::string(doc_form_message));
    return shorthand_expanded(tokens::Literal::string(clean_doc_text(*value), literal->span));
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether `text` is exactly one well-formed character that is white space.
bool is_white_space_char(std::string_view text) {
    std::size_t pos = 0;
    const auto c = tokens::detail::decode_utf8(text, pos);
    return c && pos == text.size() && is_white_space(*c);
}

std::string_view trim_start(std::string_view text) {
    for (;;) {
        std::size_t pos = 0;
        const auto c = tokens::detail::decode_utf8(text, pos);
        if (!c || !is_white_space(*c)) return text;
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
    std::optional<Display> enum_message;
    if (prefix_enum_doc_attributes) {
        enum_message = display(enum_attrs);
        if (!enum_message) abort_expansion(std::string(missing_enum_message));
    }
    std::optional<Display> variant_message = display(variant_attrs);
    if (!variant_message) return std::nullopt;
    return VariantDisplay{std::move(enum_message), std::move(*variant_message)};
}

std::string clean_doc_text(std::string_view text) {
    std::string joined;
    bool first = true;
    for (;;) {
        const std::size_t end = text.find('\n');
        if (!first) joined.push_back('\n');
        first = false;
        joined.append(clean_line(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::string(trim(joined));
}

}  // namespace proselabel
