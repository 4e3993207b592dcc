// The `Display` impl of a struct or an enum, wrapped in `const _: () = { ... };`.
//
// Both impls share one head: the split generics, `::core::fmt::Display`, the type, the
// generated where clause and the signature of `fmt`; they differ in the body, a `let`
// that destructures `self` before the struct's `write!`, or a `match self` with one arm
// per variant. Every part is written in place: the head's template expands straight
// into the impl's stream and lets the body, the patterns and the messages emit
// themselves into it. Everything that can fail is decided before the first token is
// written, so a failure never leaves half an impl behind.
#include "expand/expand.hpp"

#include <cstddef>   // size_t
#include <cstdint>   // uint32_t
#include <optional>
#include <utility>   // move

#include "attr/attr.hpp"
#include "tokens/quote.hpp"

namespace proselabel::expand {

using syntax::DeriveInput;
using syntax::Fields;
using syntax::FieldsKind;
using syntax::Result;
using syntax::WhereClause;
using tokens::Delimiter;
using tokens::Ident;
using tokens::Spacing;
using tokens::TokenStream;

namespace {

// `_` and the decimal digits of `index`, pushed as one identifier.
void push_binding(TokenStream& out, std::size_t index) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    do {
        *--at = static_cast<char>('0' + index % 10);
        index /= 10;
    } while (index != 0);
    *--at = '_';
    out.push_ident(std::string_view(at, static_cast<std::size_t>(end - at)), false, tokens::call_site);
}

// What binds the fields: `{ a, b }` for named fields, `(_0, _1)` for unnamed ones,
// nothing for a unit struct or variant.
void emit_bindings(TokenStream& out, const Fields& fields) {
    if (fields.kind == FieldsKind::Unit) return;
    const bool named = fields.kind == FieldsKind::Named;
    const std::uint32_t group =
        out.open_group(named ? Delimiter::Brace : Delimiter::Parenthesis, tokens::call_site);
    bool first = true;
    for (std::size_t i = 0; i < fields.fields.size(); ++i) {
        const syntax::Field& field = fields.fields[i];
        if (named && !field.ident) continue;
        if (!first) out.push_punct(',', Spacing::Alone, tokens::call_site);
        first = false;
        if (named) {
            field.ident->emit_tokens(out);
        } else {
            push_binding(out, i);
        }
    }
    out.close_group(group);
}

// The head both impls share; `formatter` is mixed-site so that a field of that name,
// bound in the body with the user's span, does not shadow the parameter.
template <class Body>
TokenStream impl_display(const DeriveInput& input, const WhereClause& where_clause, const Body& body) {
    static const tokens::Template head(
        "impl #impl_generics ::core::fmt::Display for #name #ty_generics #where_clause {"
        "    fn fmt(&self, #formatter: &mut ::core::fmt::Formatter) -> ::core::fmt::Result {"
        "        #body"
        "    }"
        "}");
    const syntax::Generics& generics = input.generics;
    TokenStream out;
    head.expand(out, {{"impl_generics", tokens::emitter([&](TokenStream& o) { generics.emit_impl_generics(o); })},
                      {"name", input.ident},
                      {"ty_generics", tokens::emitter([&](TokenStream& o) { generics.emit_ty_generics(o); })},
                      {"where_clause", where_clause},
                      {"formatter", Ident::from_parts("formatter", false, tokens::mixed_site)},
                      {"body", body}});
    return out;
}

WhereClause impl_where_clause(const syntax::Generics& generics) {
    return generate_where_clause(generics, generics.where_clause ? &*generics.where_clause : nullptr);
}

}  // namespace

Result<TokenStream> impl_struct(const DeriveInput& input, const Fields& data) {
    // Built before any attribute is read, so it happens even when reading aborts.
    const WhereClause where_clause = impl_where_clause(input.generics);

    const attr::AttrsHelper helper(input.attrs);
    const std::optional<attr::Display> display = helper.display(input.attrs);
    if (!display) return TokenStream();

    static const tokens::Template body_template(
        "#[allow(unused_variables)] let #pattern = self; #display");
    const auto pattern = tokens::emitter([&](TokenStream& out) {
        if (data.kind == FieldsKind::Unit) {
            out.push_ident("_", false, tokens::call_site);
            return;
        }
        out.push_ident("Self", false, tokens::call_site);
        emit_bindings(out, data);
    });
    const auto body = tokens::emitter(
        [&](TokenStream& out) { body_template.expand(out, {{"pattern", pattern}, {"display", *display}}); });
    return impl_display(input, where_clause, body);
}

Result<TokenStream> impl_enum(const DeriveInput& input,
                              const syntax::Punctuated<syntax::Variant, tokens::Punct>& data) {
    const WhereClause where_clause = impl_where_clause(input.generics);

    // The helper keeps the enum's message, which the variants' records point at.
    const attr::AttrsHelper helper(input.attrs);
    // Every variant is read before anything is decided, so an abort from any variant
    // comes before the errors below.
    std::vector<std::optional<attr::VariantDisplay>> messages;
    messages.reserve(data.size());
    bool any_message = false;
    for (const auto& variant : data) {
        messages.push_back(helper.display_with_input(input.attrs, variant.attrs));
        any_message = any_message || messages.back().has_value();
    }

    if (data.empty()) {
        static const tokens::Template empty_body(
            "unreachable!(\"empty enums cannot be instantiated and thus cannot be printed\")");
        return impl_display(input, where_clause,
                            tokens::emitter([&](TokenStream& out) { empty_body.expand(out, {}); }));
    }
    if (!any_message) return syntax::Error::spanned("Missing doc comments", input.tokens);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (!messages[i]) return syntax::Error::spanned("missing doc comment", data[i].tokens);
    }

    // Every arm ends in a comma, the last one included.
    static const tokens::Template arm_template("Self:: #variant #bindings => { #display },");
    static const tokens::Template body_template("#[allow(unused_variables)] match self { #arms }");
    const auto arms = tokens::emitter([&](TokenStream& out) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            const syntax::Variant& variant = data[i];
            arm_template.expand(
                out, {{"variant", variant.ident},
                      {"bindings", tokens::emitter([&](TokenStream& o) { emit_bindings(o, variant.fields); })},
                      {"display", *messages[i]}});
        }
    });
    return impl_display(input, where_clause,
                        tokens::emitter([&](TokenStream& out) { body_template.expand(out, {{"arms", arms}}); }));
}

Result<TokenStream> derive(const DeriveInput& input) {
    Result<TokenStream> implementation = [&]() -> Result<TokenStream> {
        switch (input.kind) {
            case syntax::DataKind::Struct:
                return impl_struct(input, input.fields);
            case syntax::DataKind::Enum:
                return impl_enum(input, input.variants);
            case syntax::DataKind::Union:
                break;
        }
        return syntax::Error::spanned("Unions are not supported", input.tokens);
    }();
    if (!implementation) return implementation;
    static const tokens::Template frame(
        "#[allow(non_upper_case_globals, unused_attributes, unused_qualifications)]"
        "const _: () = { #implementation };");
    TokenStream out;
    const TokenStream& body = implementation.value();
    out.reserve(body.size() + 24, 0);
    frame.expand(out, {{"implementation", body}});
    return out;
}

}  // namespace proselabel::expand
