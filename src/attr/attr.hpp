// Messages: which text a type or variant prints, read from its attributes, and how a
// message renders as `write!` calls on the formatter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/syntax.hpp"
#include "tokens/tokens.hpp"

namespace proselabel::attr {

// One message: the format string of a `write!` call and the arguments after it, each
// a comma and an identifier.
struct Display {
    tokens::Literal format_string;
    tokens::TokenStream arguments;

    // Rewrites `{0}` and `{name:?}` into positional placeholders with arguments `_0` and
    // `name`; leaves the record unchanged when a reference cannot be read.
    void expand_shorthand();
    // `write!(formatter, "...", args...)`
    void emit_tokens(tokens::TokenStream& out) const;
};

// The message of one enum variant, behind the enum's own message when the enum asks
// for that prefix. The enum's message is shared by every variant, not copied.
struct VariantDisplay {
    const Display* enum_message = nullptr;
    Display variant_message;

    // `write!(formatter, enum)?; write!(formatter, ": ")?; write!(formatter, variant)`
    void emit_tokens(tokens::TokenStream& out) const;
};

// The marker flags of one annotated type.
struct AttrsHelper {
    bool ignore_extra_doc_attributes = false;
    bool prefix_enum_doc_attributes = false;

    explicit AttrsHelper(const std::vector<syntax::Attribute>& attrs);

    // The message of a struct, an enum or a variant; aborts on misused attributes.
    std::optional<Display> display(const std::vector<syntax::Attribute>& attrs) const;
    // The enum's message is read at the first call and kept for the later ones; the
    // helper must outlive the returned values.
    std::optional<VariantDisplay> display_with_input(
        const std::vector<syntax::Attribute>& enum_attrs,
        const std::vector<syntax::Attribute>& variant_attrs) const;

private:
    mutable std::optional<Display> enum_message_;
};

// Doc text without comment decoration: each line trimmed of white space and leading
// asterisks, lines joined by line feeds, the whole trimmed.
std::string clean_doc_text(std::string_view text);

}  // namespace proselabel::attr
