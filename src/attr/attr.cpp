// Reading messages from attributes and rendering them. A message is the first
// `proselabel("...")` literal as written or, failing that, the first doc attribute's
// text cleaned of comment decoration; either way it goes through the field-reference
// rewrite before it is returned. Misused attributes abort the expansion, so no
// operation here has an error result. An enum's own message is read once, at the first
// variant that asks for it, and every variant's record holds the same two ranges.
//
// A message's tokens are pushed to the caller's `messages` stream: the rewrite pushes
// the arguments as it reads the references and then the rewritten literal, or, when a
// reference cannot be read, the literal the message started from (the arguments a
// failed rewrite pushed stay behind, unreferenced; so does a `proselabel` literal that
// the rewrite replaced). The value being rewritten is always
// a copy of its own, since pushing may move the stream's text.
//
// Rendering uses fixed templates; `formatter` is interpolated with the mixed-site span
// so that a field bound as `formatter` cannot shadow the `fmt` parameter.
#include "attr/attr.hpp"

#include <cstddef>  // size_t
#include <cstdint>  // uint32_t

#include "abort.hpp"
#include "fmt/fmt.hpp"
#include "tokens/quote.hpp"

namespace proselabel::attr {

namespace {

// Followed by the parser's description of what is wrong.
constexpr Str must_contain_message = "#[proselabel(\"foo\")] must contain string arguments: ";
constexpr Str multi_line_message =
    "Multi-line comments are disabled by default by proselabel. Please consider using block "
    "doc comments (/** */) or adding the #[ignore_extra_doc_attributes] attribute to your "
    "type next to the derive.";
constexpr Str doc_form_message = "not implemented";
constexpr Str missing_enum_message =
    "Missing doc comment on enum with #[prefix_enum_doc_attributes]. Please remove the "
    "attribute or add a doc comment to the enum itself.";

const syntax::Attribute* first_ident_attr(const Seq<syntax::Attribute>& attrs, Str name) {
    for (const auto& attr : attrs) {
        if (attr.path.is_ident(name)) return &attr;
    }
    return nullptr;
}

bool has_ident_attr(const Seq<syntax::Attribute>& attrs, Str name) {
    return first_ident_attr(attrs, name) != nullptr;
}

// The range of the token just pushed to `messages`.
tokens::Range last_token(const tokens::TokenStream& messages) {
    return tokens::Range{&messages, messages.size() - 1, messages.size()};
}

// Rewrites `value` (which must not live in `messages` or `text`) into `display`: the
// arguments and then the new literal with `span` go to `messages`, the literal's value
// passing through `text`. false, leaving `display` as it was, when a reference cannot
// be read.
bool rewrite_into(Str value, tokens::Span span, tokens::TokenStream& messages, Display& display, String& text) {
    const std::uint32_t arguments_begin = messages.size();
    text.clear();
    if (!fmt::rewrite(value, span, text, messages)) return false;
    const std::uint32_t arguments_end = messages.size();
    messages.push_string_literal(text.str(), span);
    display.format_string = last_token(messages);
    display.arguments = tokens::Range{&messages, arguments_begin, arguments_end};
    return true;
}

Display from_proselabel_attr(const syntax::Attribute& attr, tokens::TokenStream& messages) {
    const syntax::Result<tokens::Literal> literal = attr.parse_args_str_lit();
    if (!literal) abort_expansion(must_contain_message, literal.error().message);
    literal.value().emit_tokens(messages);
    Display display;
    display.format_string = last_token(messages);
    display.expand_shorthand(messages);
    return display;
}

Option<Display> from_doc_attrs(const Seq<syntax::Attribute>& attrs, bool ignore_extra,
                               tokens::TokenStream& messages, String& value, String& cleaned, String& text) {
    const syntax::Attribute* first = nullptr;
    std::size_t count = 0;
    for (const auto& attr : attrs) {
        if (!attr.path.is_ident("doc")) continue;
        if (!first) first = &attr;
        ++count;
    }
    if (count > 1 && !ignore_extra) abort_expansion(multi_line_message);
    if (!first) return Option<Display>();
    Option<tokens::Literal> literal;
    if (first->form == syntax::AttrForm::NameValue) literal = first->value.as_str_lit();
    value.clear();
    if (!literal || !literal->string_value(value)) abort_expansion(doc_form_message);
    // The rewrite reads the cleaned text itself rather than a literal made from it and
    // decoded again; the literal of the cleaned text is made only when it is kept.
    cleaned.clear();
    clean_doc_text(value.str(), cleaned);
    const tokens::Span span = literal->span;
    Display display;
    if (rewrite_into(cleaned.str(), span, messages, display, text)) return display;
    messages.push_string_literal(cleaned.str(), span);
    display.format_string = last_token(messages);
    return display;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether `text` is exactly one well-formed character that is white space.
bool is_white_space_char(Str text) {
    std::size_t pos = 0;
    char32_t c = 0;
    return tokens::decode_utf8(text, pos, c) && pos == text.size() && tokens::is_white_space(c);
}

Str trim_start(Str text) {
    for (;;) {
        std::size_t pos = 0;
        char32_t c = 0;
        if (!tokens::decode_utf8(text, pos, c) || !tokens::is_white_space(c)) return text;
        text.remove_prefix(pos);
    }
}

Str trim_end(Str text) {
    for (;;) {
        std::size_t start = text.size();
        while (start > 0 && text.size() - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start - 1]))) {
            --start;
        }
        if (start == 0) return text;
        --start;
        const Str last = text.substr(start);
        if (!is_white_space_char(last)) return text;
        text.remove_suffix(last.size());
    }
}

Str trim(Str text) { return trim_end(trim_start(text)); }

Str clean_line(Str line) {
    line = trim(line);
    while (!line.empty() && line.front() == '*') line.remove_prefix(1);
    return trim(line);
}

}  // namespace

void Display::expand_shorthand(tokens::TokenStream& messages) {
    // Builders only hand in string literals; anything else is left as it stands.
    if (!format_string.stream || format_string.empty()) return;
    const tokens::Token& token = (*format_string.stream)[format_string.begin];
    if (!token.is_literal()) return;
    String value;
    if (!tokens::Literal::of(*format_string.stream, token).string_value(value)) return;
    String text;
    rewrite_into(value.str(), token.span, messages, *this, text);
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

tokens::Ident formatter_ident() { return tokens::Ident::from_parts("formatter", false, tokens::mixed_site); }

AttrsHelper::AttrsHelper(const Seq<syntax::Attribute>& attrs)
    : ignore_extra_doc_attributes(has_ident_attr(attrs, "ignore_extra_doc_attributes")),
      prefix_enum_doc_attributes(has_ident_attr(attrs, "prefix_enum_doc_attributes")) {}

Option<Display> AttrsHelper::display(const Seq<syntax::Attribute>& attrs,
                                     tokens::TokenStream& messages) const {
    if (const syntax::Attribute* attr = first_ident_attr(attrs, "proselabel")) {
        return from_proselabel_attr(*attr, messages);
    }
    return from_doc_attrs(attrs, ignore_extra_doc_attributes, messages, scratch_.value, scratch_.cleaned,
                          scratch_.rewritten);
}

Option<VariantDisplay> AttrsHelper::display_with_input(const Seq<syntax::Attribute>& enum_attrs,
                                                       const Seq<syntax::Attribute>& variant_attrs,
                                                       tokens::TokenStream& messages) const {
    VariantDisplay out;
    if (prefix_enum_doc_attributes) {
        // Read before the variant, so its aborts come first, as when it was read per variant.
        if (!enum_message_) {
            enum_message_ = display(enum_attrs, messages);
            if (!enum_message_) abort_expansion(missing_enum_message);
        }
        out.enum_message = enum_message_;
    }
    const Option<Display> variant_message = display(variant_attrs, messages);
    if (!variant_message) return Option<VariantDisplay>();
    out.variant_message = *variant_message;
    return out;
}

// Every cleaned line is empty or starts and ends with a character that trimming keeps,
// so trimming the joined text only drops the empty lines at either end: the lines are
// appended as they come, and line feeds only once a non-empty line follows them.
void clean_doc_text(Str text, String& out) {
    out.reserve(out.size() + text.size());
    bool started = false;
    std::size_t pending_breaks = 0;
    bool first = true;
    for (;;) {
        const std::size_t end = text.find('\n');
        if (!first) ++pending_breaks;
        first = false;
        const Str line = clean_line(text.substr(0, end));
        if (!line.empty()) {
            if (started) {
                for (; pending_breaks > 0; --pending_breaks) out.push_back('\n');
            }
            pending_breaks = 0;
            started = true;
            out.append(line);
        }
        if (end == Str::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace proselabel::attr
