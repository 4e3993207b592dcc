// The `Display` impl of a struct or an enum, wrapped in `const _: () = { ... };`.
//
// Both impls share one head: the split generics, `::core::fmt::Display`, the type, the
// generated where clause and the signature of `fmt`; they differ in the body, a `let`
// that destructures `self` before the struct's `write!`, or a `match self` with one arm
// per variant. Every part is written in place: the frame's template lets the impl emit
// itself into the output, the head's template lets the body, the patterns and the
// messages emit themselves right there. An impl keeps its where clause in an arena and
// its messages' tokens in a stream of its own, both dropped when it is written.
// Everything that can fail is decided before the impl's first token is written; on a
// failure the caller drops the partial output and returns the error alone.
#include "expand/expand.hpp"

#include <cstddef>  // size_t
#include <cstdint>  // uint32_t

#include "attr/attr.hpp"
#include "tokens/quote.hpp"

namespace proselabel::expand {

using syntax::DeriveInput;
using syntax::Error;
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
    char name[24];
    char* const end = name + sizeof name;
    char* at = write_decimal(end, index);
    *--at = '_';
    out.push_ident(Str(at, static_cast<std::size_t>(end - at)), false, tokens::call_site);
}

// What binds the fields: `{ a, b }` for named fields, `(_0, _1)` for unnamed ones,
// nothing for a unit struct or variant.
void emit_bindings(TokenStream& out, const Fields& fields) {
    if (fields.kind == FieldsKind::Unit) return;
    const bool named = fields.kind == FieldsKind::Named;
    const std::uint32_t group =
        out.open_group(named ? Delimiter::Brace : Delimiter::Parenthesis, tokens::call_site);
    bool first = true;
    for (std::uint32_t i = 0; i < fields.fields.size(); ++i) {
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

// The head both impls share, with `body` (named "body") inside `fmt`.
void emit_impl(TokenStream& out, const DeriveInput& input, const WhereClause& where_clause,
               const tokens::Interpolation& body) {
    static const tokens::Template head(
        "impl #impl_generics ::core::fmt::Display for #name #ty_generics #where_clause {"
        "    fn fmt(&self, #formatter: &mut ::core::fmt::Formatter) -> ::core::fmt::Result {"
        "        #body"
        "    }"
        "}");
    const syntax::Generics& generics = input.generics;
    head.expand(out, {{"impl_generics", tokens::emitter([&](TokenStream& o) { generics.emit_impl_generics(o); })},
                      {"name", input.ident},
                      {"ty_generics", tokens::emitter([&](TokenStream& o) { generics.emit_ty_generics(o); })},
                      {"where_clause", where_clause},
                      {"formatter", attr::formatter_ident()},
                      body});
}

WhereClause impl_where_clause(Arena& arena, const syntax::Generics& generics) {
    return generate_where_clause(arena, generics, generics.where_clause ? &*generics.where_clause : nullptr);
}

// Writes the struct's impl to `out`, or nothing for a struct without a message.
Option<Error> write_struct(TokenStream& out, const DeriveInput& input, const Fields& data) {
    // Built before any attribute is read, so it happens even when reading aborts.
    Arena arena;
    const WhereClause where_clause = impl_where_clause(arena, input.generics);

    const attr::AttrsHelper helper(input.attrs);
    TokenStream messages;
    const Option<attr::Display> display = helper.display(input.attrs, messages);
    if (!display) return Option<Error>();

    static const tokens::Template body_template(
        "#[allow(unused_variables)] let #pattern = self; #display");
    const auto pattern = tokens::emitter([&](TokenStream& o) {
        if (data.kind == FieldsKind::Unit) {
            o.push_ident("_", false, tokens::call_site);
            return;
        }
        o.push_ident("Self", false, tokens::call_site);
        emit_bindings(o, data);
    });
    const auto body = tokens::emitter(
        [&](TokenStream& o) { body_template.expand(o, {{"pattern", pattern}, {"display", *display}}); });
    emit_impl(out, input, where_clause, tokens::Interpolation("body", body));
    return Option<Error>();
}

Option<Error> write_enum(TokenStream& out, const DeriveInput& input,
                         const syntax::Punctuated<syntax::Variant, tokens::Punct>& data) {
    Arena arena;
    const WhereClause where_clause = impl_where_clause(arena, input.generics);

    // The helper keeps the enum's message, whose tokens live in `messages` with the
    // variants' own.
    const attr::AttrsHelper helper(input.attrs);
    TokenStream messages;
    // Every variant is read before anything is decided, so an abort from any variant
    // comes before the errors below.
    Vec<Option<attr::VariantDisplay>> displays;
    displays.reserve(data.size());
    bool any_message = false;
    for (const auto& variant : data) {
        displays.push_back(helper.display_with_input(input.attrs, variant.attrs, messages));
        any_message = any_message || displays.back().has_value();
    }

    if (data.empty()) {
        static const tokens::Template empty_body(
            "unreachable!(\"empty enums cannot be instantiated and thus cannot be printed\")");
        const auto body = tokens::emitter([&](TokenStream& o) { empty_body.expand(o, {}); });
        emit_impl(out, input, where_clause, tokens::Interpolation("body", body));
        return Option<Error>();
    }
    if (!any_message) return Error::spanned("Missing doc comments", input.tokens);
    for (std::uint32_t i = 0; i < data.size(); ++i) {
        if (!displays[i]) return Error::spanned("missing doc comment", data[i].tokens);
    }

    // Every arm ends in a comma, the last one included.
    static const tokens::Template arm_template("Self:: #variant #bindings => { #display },");
    static const tokens::Template body_template("#[allow(unused_variables)] match self { #arms }");
    const auto arms = tokens::emitter([&](TokenStream& o) {
        for (std::uint32_t i = 0; i < data.size(); ++i) {
            const syntax::Variant& variant = data[i];
            arm_template.expand(
                o, {{"variant", variant.ident},
                    {"bindings", tokens::emitter([&](TokenStream& b) { emit_bindings(b, variant.fields); })},
                    {"display", *displays[i]}});
        }
    });
    const auto body = tokens::emitter([&](TokenStream& o) { body_template.expand(o, {{"arms", arms}}); });
    emit_impl(out, input, where_clause, tokens::Interpolation("body", body));
    return Option<Error>();
}

Option<Error> write_impl(TokenStream& out, const DeriveInput& input) {
    switch (input.kind) {
        case syntax::DataKind::Struct:
            return write_struct(out, input, input.fields);
        case syntax::DataKind::Enum:
            return write_enum(out, input, input.variants);
        case syntax::DataKind::Union:
            break;
    }
    return Error::spanned("Unions are not supported", input.tokens);
}

// `out` when `error` is empty, else the error.
Result<TokenStream> result_of(TokenStream& out, const Option<Error>& error) {
    if (error) return *error;
    return Result<TokenStream>(static_cast<TokenStream&&>(out));
}

}  // namespace

Result<TokenStream> impl_struct(const DeriveInput& input, const Fields& data) {
    TokenStream out;
    const Option<Error> error = write_struct(out, input, data);
    return result_of(out, error);
}

Result<TokenStream> impl_enum(const DeriveInput& input,
                              const syntax::Punctuated<syntax::Variant, tokens::Punct>& data) {
    TokenStream out;
    const Option<Error> error = write_enum(out, input, data);
    return result_of(out, error);
}

Result<TokenStream> derive(const DeriveInput& input) {
    static const tokens::Template frame(
        "#[allow(non_upper_case_globals, unused_attributes, unused_qualifications)]"
        "const _: () = { #implementation };");
    // Room for the whole output at once, from a bound on what each input token, each
    // parameter's inferred bound and each variant's arm take; room never written is
    // never touched. Large outputs hold under 3.5 bytes of text per token, so four per
    // token leaves the text room to spare without doubling the heap the call takes.
    const std::size_t estimate = static_cast<std::size_t>(input.tokens.end - input.tokens.begin) +
                                 16 * static_cast<std::size_t>(input.generics.params.size()) +
                                 32 * static_cast<std::size_t>(input.variants.size()) + 64;
    TokenStream out;
    out.reserve(estimate, estimate * 4);
    Option<Error> error;
    const auto implementation = tokens::emitter([&](TokenStream& o) { error = write_impl(o, input); });
    frame.expand(out, {{"implementation", implementation}});
    return result_of(out, error);
}

}  // namespace proselabel::expand
