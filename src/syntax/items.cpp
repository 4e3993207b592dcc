// Attributes, visibility, expressions, fields, variants and the derive input, and the
// two entry points. Expressions (discriminants, field defaults, attribute values) are
// kept as their range up to the next top-level comma; only the places where `<` opens
// generic arguments there (a turbofish, a qualified path, the type after `as`) are
// balanced. Both entry points check the group nesting of the whole input first, so the
// recursion over groups below stays within `tokens::max_depth`.
#include "syntax/parser.hpp"

#include <cstdint>  // uint32_t

namespace proselabel::syntax {

namespace detail {

// expr -> tokens up to the next top-level `,` or the end
bool parse_expr(Parser& p, Expr& out) {
    std::uint32_t start = p.pos();
    bool operand_expected = true;  // a `<` here opens a qualified path, not a comparison
    while (!p.at_end() && !p.punct(',')) {
        if (p.ident("as")) {
            p.bump();
            if (!skip_type(p, false)) return false;
            operand_expected = false;
        } else if (p.path_sep() && p.punct('<', 2)) {
            p.bump();
            p.bump();
            if (!skip_angle(p)) return false;
            operand_expected = false;
        } else if (p.punct('<') && operand_expected) {
            if (!skip_angle(p)) return false;
            operand_expected = false;
        } else if (p.punct('<') && p.peek()->spacing == tokens::Spacing::Joint &&
                   (p.punct('<', 1) || p.punct('=', 1))) {
            p.bump();  // `<<` and `<=` are operators, never an opening bracket
            p.bump();
            operand_expected = true;
        } else {
            operand_expected = p.next().is_punct();
        }
    }
    if (p.pos() == start) return p.fail("expected expression");
    out.tokens = p.since(start);
    return true;
}

}  // namespace detail

namespace {

using detail::consume_attributes;
using detail::consume_generics;
using detail::consume_where_clause;
using detail::parse_expr;
using detail::parse_name;
using detail::parse_path;
using detail::parse_type;
using detail::Parser;

// attribute -> `#` `!`? `[` path (group | `=` expr)? `]`
bool parse_attribute(Parser& p, Attribute* out) {
    std::uint32_t start = p.pos();
    p.bump();
    AttrStyle style = AttrStyle::Outer;
    if (p.punct('!')) {
        p.bump();
        style = AttrStyle::Inner;
    }
    if (!p.group(Delimiter::Bracket)) return p.fail("expected `[`");
    Parser inner = p.inside();
    p.bump();
    // A `meta` fragment arrives as one invisible group holding the whole attribute.
    while (inner.only_invisible_group()) inner = inner.inside();
    if (!inner.path_sep() && !inner.any_ident()) return inner.fail("expected attribute path");
    if (!parse_path(inner, false, out ? &out->path : nullptr)) return false;
    AttrForm form = AttrForm::Path;
    if (inner.at_end()) {
        form = AttrForm::Path;
    } else if (inner.punct('=')) {
        inner.bump();
        form = AttrForm::NameValue;
        if (inner.at_end()) return inner.fail("expected expression");
        Range value = inner.take_rest();
        if (out) out->value.tokens = value;
    } else if (inner.peek()->is_group() && !inner.group(Delimiter::None)) {
        form = AttrForm::List;
        if (out) {
            const Token& g = *inner.peek();
            out->delimiter = g.delimiter;
            out->args = inner.inside().take_rest();
            out->args_span = g.span;
        }
        inner.bump();
        if (!inner.at_end()) return inner.fail("expected `]`");
    } else {
        return inner.fail("expected `(`, `[`, `{`, `=` or `]` after the attribute path");
    }
    if (out) {
        out->style = style;
        out->form = form;
        out->tokens = p.since(start);
    }
    return true;
}

// A `vis` fragment: an invisible group holding a visibility, possibly an empty one.
bool is_vis_fragment(const Parser& inside) { return inside.at_end() || inside.ident("pub"); }

// vis -> `pub` (`(` (`crate` | `self` | `super` | `in` path) `)`)?, or a `vis` fragment
bool consume_visibility(Parser& p, Range& out) {
    std::uint32_t start = p.pos();
    if (p.group(Delimiter::None) && is_vis_fragment(p.inside())) {
        p.bump();
        out = p.since(start);
        return true;
    }
    if (!p.ident("pub")) return true;
    p.bump();
    if (p.group(Delimiter::Parenthesis)) {
        Parser inside = p.inside();
        bool restricted = false;
        if (p.peek()->size == 1 && inside.any_ident()) {
            restricted = inside.ident("crate") || inside.ident("self") || inside.ident("super");
        } else if (inside.ident("in")) {
            inside.bump();
            if (!parse_path(inside, false, nullptr)) return false;
            if (!inside.at_end()) return inside.fail("expected `)`");
            restricted = true;
        }
        // Otherwise the group is a tuple field's type, as in `pub (u8, u8)`.
        if (restricted) p.bump();
    }
    out = p.since(start);
    return true;
}

// assigned -> (`=` expr)?: a field's default value or a variant's discriminant.
bool consume_assigned_expr(Parser& p, Option<Expr>& out) {
    if (!p.punct('=')) return true;
    p.bump();
    Expr value;
    if (!parse_expr(p, value)) return false;
    out = value;
    return true;
}

// field -> attribute* vis (name `:`)? type (`=` expr)?
bool parse_field(Parser& p, bool named, Field& out) {
    std::uint32_t start = p.pos();
    if (!consume_attributes(p, &out.attrs)) return false;
    if (!consume_visibility(p, out.vis)) return false;
    if (named) {
        Ident name;
        if (!parse_name(p, name)) return false;
        out.ident = name;
        if (!p.colon()) return p.fail("expected `:`");
        p.bump();
    }
    if (!parse_type(p, true, out.ty)) return false;
    if (!consume_assigned_expr(p, out.default_value)) return false;
    out.tokens = p.since(start);
    return true;
}

// fields -> `{` (field (`,` field)* `,`?)? `}` | `(` (field (`,` field)* `,`?)? `)`
bool parse_fields_group(Parser& outer, Fields& out) {
    std::uint32_t start = outer.pos();
    bool named = outer.group(Delimiter::Brace);
    out.kind = named ? FieldsKind::Named : FieldsKind::Unnamed;
    Parser p = outer.inside();
    outer.bump();
    out.tokens = outer.since(start);
    if (!p.at_end()) out.fields.reserve(p.arena(), list_room(p, false));
    while (!p.at_end()) {
        Field field;
        if (!parse_field(p, named, field)) return false;
        out.fields.push_value(p.arena(), field);
        if (p.at_end()) break;
        if (!p.punct(',')) return p.fail(named ? Str("expected `,` or `}`") : Str("expected `,` or `)`"));
        out.fields.push_separator(p.arena(), p.next_punct());
    }
    return true;
}

// variant -> attribute* vis name fields? (`=` expr)?
bool parse_variant(Parser& p, Variant& out) {
    std::uint32_t start = p.pos();
    if (!consume_attributes(p, &out.attrs)) return false;
    // A visibility on a variant is rejected only after expansion, so it may reach us.
    Range vis;
    if (!consume_visibility(p, vis)) return false;
    if (!parse_name(p, out.ident)) return false;
    if (p.group(Delimiter::Brace) || p.group(Delimiter::Parenthesis)) {
        if (!parse_fields_group(p, out.fields)) return false;
    }
    if (!consume_assigned_expr(p, out.discriminant)) return false;
    out.tokens = p.since(start);
    return true;
}

// variants -> `{` (variant (`,` variant)* `,`?)? `}`
bool parse_variants(Parser& outer, DeriveInput& d) {
    if (!outer.group(Delimiter::Brace)) return outer.fail("expected `{`");
    Parser p = outer.inside();
    outer.bump();
    if (!p.at_end()) d.variants.reserve(p.arena(), list_room(p, false));
    while (!p.at_end()) {
        Variant v;
        if (!parse_variant(p, v)) return false;
        d.variants.push_value(p.arena(), v);
        if (p.at_end()) break;
        if (!p.punct(',')) return p.fail("expected `,` or `}`");
        d.variants.push_separator(p.arena(), p.next_punct());
    }
    return true;
}

// struct-data -> where? `{...}` | where? `;` | `(...)` where? `;`
bool parse_struct_data(Parser& p, DeriveInput& d) {
    if (p.group(Delimiter::Parenthesis)) {
        if (!parse_fields_group(p, d.fields)) return false;
        if (!consume_where_clause(p, d.generics)) return false;
        if (!p.punct(';')) return p.fail("expected `;`");
        p.bump();
        return true;
    }
    if (!consume_where_clause(p, d.generics)) return false;
    if (p.group(Delimiter::Brace)) return parse_fields_group(p, d.fields);
    if (p.punct(';')) {
        p.bump();
        d.fields = Fields{};
        return true;
    }
    return p.fail(d.generics.where_clause ? Str("expected `{` or `;`") : Str("expected `{`, `(` or `;`"));
}

// item -> attribute* vis (`struct` | `enum` | `union`) name generics? data
bool parse_item(Parser& p, DeriveInput& d) {
    if (!consume_attributes(p, &d.attrs)) return false;
    if (!consume_visibility(p, d.vis)) return false;
    if (p.ident("struct")) {
        d.kind = DataKind::Struct;
    } else if (p.ident("enum")) {
        d.kind = DataKind::Enum;
    } else if (p.ident("union") && p.any_ident(1)) {
        d.kind = DataKind::Union;
    } else {
        return p.fail("expected `struct`, `enum` or `union`");
    }
    p.bump();
    if (!parse_name(p, d.ident)) return false;
    if (!consume_generics(p, d.generics)) return false;
    switch (d.kind) {
        case DataKind::Struct:
            if (!parse_struct_data(p, d)) return false;
            break;
        case DataKind::Enum:
            if (!consume_where_clause(p, d.generics) || !parse_variants(p, d)) return false;
            break;
        case DataKind::Union:
            if (!consume_where_clause(p, d.generics)) return false;
            if (!p.group(Delimiter::Brace)) return p.fail("expected `{`");
            if (!parse_fields_group(p, d.fields)) return false;
            break;
    }
    if (!p.at_end()) return p.fail("unexpected token after the definition");
    return true;
}

bool nested_too_deeply(const TokenStream& input) {
    return tokens::nesting_depth(input, tokens::max_depth) > tokens::max_depth;
}

}  // namespace

namespace {

// How many attributes start here (`#`, maybe `!`, a bracketed group), so that a long
// run of them, such as the lines of a doc comment, fills a list that never copies itself.
std::uint32_t attributes_ahead(Parser probe) {
    std::uint32_t n = 0;
    while (probe.punct('#')) {
        probe.bump();
        if (probe.punct('!')) probe.bump();
        if (!probe.group(Delimiter::Bracket)) break;
        probe.bump();
        ++n;
    }
    return n;
}

}  // namespace

// Names are told from `where` by their length and first byte before a whole comparison.
std::uint32_t detail::list_room(const Parser& p, bool stop_at_body) {
    std::uint32_t commas = 0;
    for (Parser probe = p; !probe.at_end(); probe.bump()) {
        const Token& t = *probe.peek();
        if (stop_at_body && (t.is_punct(';') || t.is_group(Delimiter::Brace) ||
                             (t.is_ident() && !t.raw && t.size == 5 && probe.text(t)[0] == 'w' && probe.text(t) == "where"))) {
            break;
        }
        commas += t.is_punct(',');
    }
    return commas + 1;
}

bool detail::consume_attributes(Parser& p, Seq<Attribute>* out) {
    if (out && p.punct('#')) out->reserve(p.arena(), out->size() + attributes_ahead(p));
    while (p.punct('#')) {
        if (!out) {
            if (!parse_attribute(p, nullptr)) return false;
            continue;
        }
        Attribute attr;
        if (!parse_attribute(p, &attr)) return false;
        out->push_back(p.arena(), attr);
    }
    return true;
}

Result<DeriveInput> parse_derive_input(const TokenStream& input, Arena& arena) {
    if (nested_too_deeply(input)) return Error::spanned("input is nested too deeply", input.range());
    detail::Context ctx(arena);
    Parser p(input.cursor(), input.range().last_span(), ctx);
    DeriveInput d;
    if (!parse_item(p, d)) return ctx.error();
    d.tokens = input.range();
    return Result<DeriveInput>(d);
}

Result<Seq<Attribute>> parse_attributes(const TokenStream& input, Arena& arena) {
    if (nested_too_deeply(input)) return Error::spanned("input is nested too deeply", input.range());
    detail::Context ctx(arena);
    Parser p(input.cursor(), input.range().last_span(), ctx);
    Seq<Attribute> attrs;
    if (!consume_attributes(p, &attrs)) return ctx.error();
    if (!p.at_end()) return Error::at("expected attribute", p.here());
    return Result<Seq<Attribute>>(attrs);
}

}  // namespace proselabel::syntax
