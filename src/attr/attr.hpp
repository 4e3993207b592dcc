// Messages: which text a type or variant prints, read from its attributes, and how a
// message renders as `write!` calls on the formatter.
//
// A message's tokens (its format-string literal and its arguments) live in a buffer
// that the caller keeps for the whole impl, the `messages` stream; a `Display` is two
// ranges of it, so messages copy as plain values.
#pragma once

#include "base.hpp"
#include "syntax/syntax.hpp"
#include "tokens/tokens.hpp"

namespace proselabel::attr {

// One message: the format string of a `write!` call and the arguments after it, each
// a comma and an identifier.
struct Display {
    tokens::Range format_string;  // one string literal
    tokens::Range arguments;

    // Rewrites `{0}` and `{name:?}` into positional placeholders with arguments `_0` and
    // `name`, pushing the new literal and the arguments to `messages` (the stream the
    // ranges point into); leaves the record unchanged when a reference cannot be read.
    void expand_shorthand(tokens::TokenStream& messages);
    // `write!(formatter, "...", args...)`
    void emit_tokens(tokens::TokenStream& out) const;
};

// The message of one enum variant, behind the enum's own message when the enum asks
// for that prefix.
struct VariantDisplay {
    Option<Display> enum_message;
    Display variant_message;

    // `write!(formatter, enum)?; write!(formatter, ": ")?; write!(formatter, variant)`
    void emit_tokens(tokens::TokenStream& out) const;
};

// The marker flags of one annotated type.
struct AttrsHelper {
    bool ignore_extra_doc_attributes = false;
    bool prefix_enum_doc_attributes = false;

    explicit AttrsHelper(const Seq<syntax::Attribute>& attrs);

    // The message of a struct, an enum or a variant, its tokens pushed to `messages`;
    // aborts on misused attributes.
    Option<Display> display(const Seq<syntax::Attribute>& attrs, tokens::TokenStream& messages) const;
    // The enum's message is read at the first call that needs it and shared by the
    // later ones, which must pass the same `messages`.
    Option<VariantDisplay> display_with_input(const Seq<syntax::Attribute>& enum_attrs,
                                              const Seq<syntax::Attribute>& variant_attrs,
                                              tokens::TokenStream& messages) const;

private:
    // Buffers for the texts a message passes through on its way from a doc attribute
    // to its literal, kept from one message to the next so that an enum's variants
    // reuse them instead of allocating three each.
    struct Scratch {
        String value;
        String cleaned;
        String rewritten;
    };

    mutable Option<Display> enum_message_;
    mutable Scratch scratch_;
};

// `formatter`, the parameter of `fmt` that every message writes to. Mixed-site, so that a
// field of that name, bound with the user's span, does not shadow it.
tokens::Ident formatter_ident();

// Doc text without comment decoration: each line trimmed of white space and leading
// asterisks, lines joined by line feeds, the whole trimmed; appended to `out`.
void clean_doc_text(Str text, String& out);

}  // namespace proselabel::attr
