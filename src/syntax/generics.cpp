// Generic parameters and where clauses. A parameter keeps its whole range, the range of
// its default and the facts the derive reads (names, bounds, the const type); a
// where clause keeps its predicates in parts, because the derive adds to them. The
// attributes of a parameter are checked and kept only as their range.
#include "syntax/parser.hpp"

#include <cstdint>  // uint32_t

namespace proselabel::syntax::detail {

namespace {

// const-default -> tokens up to `,` or `>`: a literal, `-` literal, a name or a block.
bool parse_const_default(Parser& p) {
    std::uint32_t start = p.pos();
    while (!p.at_end() && !p.punct(',') && !p.punct('>')) p.bump();
    return p.pos() != start || p.fail("expected expression");
}

// lifetime-param -> lifetime (`:` bounds)?
bool parse_lifetime_param(Parser& p, LifetimeParam& out) {
    std::uint32_t start = p.pos();
    out.ident = p.lifetime_ident();
    p.skip_lifetime();
    out.lifetime = p.since(start);
    if (!p.colon()) return true;
    p.bump();
    return consume_bounds(p, true, &out.bounds);
}

// const-param -> `const` name `:` type (`=` const-default)?
bool parse_const_param(Parser& p, ConstParam& out, Range& default_value) {
    p.bump();
    if (!parse_name(p, out.ident)) return false;
    if (!p.colon()) return p.fail("expected `:`");
    p.bump();
    std::uint32_t ty = p.pos();
    if (!skip_type(p, false)) return false;
    out.ty = p.since(ty);
    if (!p.punct('=')) return true;
    std::uint32_t start = p.pos();
    p.bump();
    if (!parse_const_default(p)) return false;
    default_value = p.since(start);
    return true;
}

// type-param -> name (`:` bounds)? (`=` type)?
bool parse_type_param(Parser& p, TypeParam& out, Range& default_value) {
    if (!parse_name(p, out.ident)) return false;
    if (p.colon()) {
        p.bump();
        if (!consume_bounds(p, true, &out.bounds)) return false;
    }
    if (!p.punct('=')) return true;
    std::uint32_t start = p.pos();
    p.bump();
    if (!skip_type(p, true)) return false;
    default_value = p.since(start);
    return true;
}

// param -> attribute* (lifetime-param | const-param | type-param)
bool parse_generic_param(Parser& p, GenericParam& out) {
    std::uint32_t start = p.pos();
    if (!consume_attributes(p, nullptr)) return false;
    out.attrs = p.since(start);
    // The member is made active by assigning a whole value to it; every member is plain.
    if (p.lifetime()) {
        out.kind = GenericParam::Kind::Lifetime;
        out.lifetime_ = LifetimeParam{};
        if (!parse_lifetime_param(p, out.lifetime_)) return false;
    } else if (p.ident("const")) {
        out.kind = GenericParam::Kind::Const;
        out.const_ = ConstParam{};
        if (!parse_const_param(p, out.const_, out.default_value)) return false;
    } else {
        out.kind = GenericParam::Kind::Type;
        out.type_ = TypeParam{};
        if (!parse_type_param(p, out.type_, out.default_value)) return false;
    }
    out.tokens = p.since(start);
    return true;
}

// predicate -> lifetime `:` bounds | binder? type `:` bounds
bool parse_where_predicate(Parser& p, WherePredicate& out) {
    if (p.lifetime()) {
        std::uint32_t start = p.pos();
        p.skip_lifetime();
        if (!p.colon()) return p.fail("expected `:`");
        p.bump();
        if (!consume_bounds(p, true, nullptr)) return false;
        out = WherePredicate::of(PredicateLifetime{p.since(start)});
        return true;
    }
    PredicateType pred;
    if (!consume_binder(p, pred.lifetimes)) return false;
    if (!parse_type(p, false, pred.bounded_ty)) return false;
    if (!p.colon()) return p.fail("expected `:`");
    pred.colon = p.next_punct();
    if (!consume_bounds(p, true, &pred.bounds)) return false;
    out = WherePredicate::of(pred);
    return true;
}

}  // namespace

// generics -> `<` (param (`,` param)* `,`?)? `>`
bool consume_generics(Parser& p, Generics& out) {
    if (!p.punct('<')) return true;
    out.lt_token = p.next_punct();
    out.params.reserve(p.arena(), list_room(p, true));
    for (;;) {
        if (p.punct('>')) break;
        GenericParam param;
        if (!parse_generic_param(p, param)) return false;
        out.params.push_value(p.arena(), param);
        if (p.punct(',')) {
            out.params.push_separator(p.arena(), p.next_punct());
            continue;
        }
        if (p.punct('>')) break;
        return p.fail("expected `,` or `>`");
    }
    out.gt_token = p.next_punct();
    return true;
}

// where -> `where` (predicate (`,` predicate)* `,`?)?, ending before `{`, `;` or the end
bool consume_where_clause(Parser& p, Generics& out) {
    if (!p.ident("where")) return true;
    out.where_clause = WhereClause{};
    WhereClause& clause = *out.where_clause;
    clause.where_token = p.next_ident();
    while (!p.at_end() && !p.group(Delimiter::Brace) && !p.punct(';')) {
        WherePredicate pred;
        if (!parse_where_predicate(p, pred)) return false;
        clause.predicates.push_value(p.arena(), pred);
        if (!p.punct(',')) break;
        clause.predicates.push_separator(p.arena(), p.next_punct());
    }
    return true;
}

}  // namespace proselabel::syntax::detail
