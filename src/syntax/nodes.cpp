// Printing and reading of nodes. A parsed node prints its range of the input, which
// keeps the user's spans; the nodes a derive edits or makes print from their parts,
// which is how an added bound or predicate shows. The split of generics for an impl
// reuses the user's brackets and commas, adding call-site ones only where a list the
// derive built lacks them.
#include "syntax/syntax.hpp"

#include <cstdint>  // uint32_t

#include "tokens/tokens.hpp"

namespace proselabel::syntax {

using tokens::Spacing;

namespace {

// The single tree of `c` seen through invisible groups, with `c` left just before it;
// false when there is not exactly one.
bool single_tree(Cursor& c) {
    // Each turn goes one invisible group deeper, so a literal wrapped in two of them is reached on
    // the third turn. An empty group ends the search at its contents, with false.
    for (;;) {
        if (c.at_end()) return false;
        // The look ahead runs on a copy because `c` must stay before the tree: callers peek at it
        // next.
        Cursor after = c;
        after.bump();
        if (!after.at_end()) return false;
        if (!c.group(Delimiter::None)) return true;
        c = c.contents();
    }
}

bool is_string_literal(const Cursor& c) {
    const Token* t = c.peek();
    return t && t->is_literal() && tokens::is_string_literal(c.text(*t));
}

}  // namespace

void PathSep::emit_tokens(TokenStream& out) const {
    out.push_punct(':', Spacing::Joint, first);
    out.push_punct(':', Spacing::Alone, second);
}

void PathSegment::emit_tokens(TokenStream& out) const {
    ident.emit_tokens(out);
    arguments.emit_tokens(out);
}

const Ident* Path::get_ident() const {
    // A leading `::`, a second segment, a trailing `::` or generic arguments each rule the path
    // out, so `::a`, `a::b` and `a<T>` all give null.
    if (leading || segments.size() != 1 || segments.ends_with_separator() || !segments[0].arguments.empty())
        return nullptr;
    return &segments[0].ident;
}

bool Path::is_ident(Str text) const {
    const Ident* id = get_ident();
    if (!id) return false;
    if (!id->raw) return id->name == text;
    // `name` lacks the `r#` of a raw identifier: with the name `type`, only the six bytes `r#type`
    // match and plain `type` does not. The length test comes first, so both `substr` calls stay in
    // range.
    return text.size() == id->name.size() + 2 && text.substr(0, 2) == "r#" && text.substr(2) == id->name;
}

void Path::emit_tokens(TokenStream& out) const {
    if (leading) leading->emit_tokens(out);
    segments.emit_tokens(out);
}

Type Type::from_ident(Arena& arena, Ident ident) {
    Path path;
    const PathSegment segment{ident, Range{}};
    // The segment is a local, so the path takes a copy in the arena, and the type must not outlive
    // that arena.
    path.segments.values() = Seq<PathSegment>::copy_of(arena, &segment, 1);
    // `tokens` stays empty here, which is what makes `emit_tokens` print the path.
    Type ty;
    ty.kind = TypeKind::Path;
    ty.path = path;
    return ty;
}

const Ident* Type::as_single_ident() const {
    if (kind != TypeKind::Path || has_qself || !path) return nullptr;
    return path->get_ident();
}

void Type::emit_tokens(TokenStream& out) const {
    // The range wins over the parts: a change to `path` shows only if `tokens` is empty.
    if (!tokens.empty()) {
        tokens.emit_tokens(out);
    } else if (path) {
        path->emit_tokens(out);
    }
}

void TraitBound::emit_tokens(TokenStream& out) const {
    if (!tokens.empty()) {
        tokens.emit_tokens(out);
        return;
    }
    // The 0 is never used, since closing the group depends on the same flag as opening it.
    std::uint32_t group = parenthesized ? out.open_group(Delimiter::Parenthesis, tokens::call_site) : 0;
    if (maybe) out.push_punct('?', Spacing::Alone, tokens::call_site);
    lifetimes.emit_tokens(out);
    path.emit_tokens(out);
    if (parenthesized) out.close_group(group);
}

void TypeParamBound::emit_tokens(TokenStream& out) const {
    switch (kind) {
        case Kind::Trait:
            trait_.emit_tokens(out);
            break;
        case Kind::Lifetime:
            lifetime_.emit_tokens(out);
            break;
        case Kind::Verbatim:
            verbatim_.emit_tokens(out);
            break;
    }
}

void GenericParam::emit_impl_tokens(TokenStream& out) const {
    if (default_value.empty()) {
        tokens.emit_tokens(out);
    } else {
        // The default's range begins at its `=`, so `T: Clone = u8` prints as `T: Clone`. Rust
        // rejects defaults in the generics of an impl.
        out.append(*tokens.stream, tokens.begin, default_value.begin);
    }
}

void GenericParam::emit_argument_tokens(TokenStream& out) const {
    // Bounds, const types and attributes are dropped: `'a: 'b` gives `'a`, and `const N: usize`
    // gives `N`.
    if (const auto* l = lifetime_param()) {
        l->lifetime.emit_tokens(out);
    } else if (const auto* t = type_param()) {
        t->ident.emit_tokens(out);
    } else if (const auto* c = const_param()) {
        c->ident.emit_tokens(out);
    }
}

void PredicateType::emit_tokens(TokenStream& out) const {
    lifetimes.emit_tokens(out);
    bounded_ty.emit_tokens(out);
    colon.emit_tokens(out);
    bounds.emit_tokens(out);
}

void WherePredicate::emit_tokens(TokenStream& out) const {
    switch (kind) {
        case Kind::Type:
            type_.emit_tokens(out);
            break;
        case Kind::Lifetime:
            lifetime_.emit_tokens(out);
            break;
    }
}

void WhereClause::emit_tokens(TokenStream& out) const {
    // A clause without predicates prints nothing, not even a `where` the user wrote.
    if (predicates.empty()) return;
    where_token.emit_tokens(out);
    // Predicates that hold one shared bound list, as inferred bounds do, print the same
    // tokens for it: the first prints it, the rest copy what it printed.
    const Bounds* printed = nullptr;
    std::uint32_t printed_begin = 0;
    std::uint32_t printed_end = 0;
    // Identity is judged by storage and length, not by content: equal bounds held in separate
    // lists are printed anew.
    const auto same_list = [](const Bounds& a, const Bounds& b) {
        return a.values().begin() == b.values().begin() && a.size() == b.size() &&
               a.separators().begin() == b.separators().begin() &&
               a.separators().size() == b.separators().size();
    };
    const Seq<Punct>& separators = predicates.separators();
    for (std::uint32_t i = 0; i < predicates.size(); ++i) {
        const WherePredicate& predicate = predicates[i];
        if (const PredicateType* type = predicate.type()) {
            // The parts are printed here one by one, in the order of `PredicateType::emit_tokens`,
            // because the position where the bounds start has to be known.
            type->lifetimes.emit_tokens(out);
            type->bounded_ty.emit_tokens(out);
            type->colon.emit_tokens(out);
            if (printed && same_list(*printed, type->bounds)) {
                // Source and destination are the same stream, so the copy is given by token
                // indexes. Starting from an empty `out`, `where A: X, B: X` records 3 to 4 for the
                // first `X`, and the second predicate copies that token to index 7.
                out.append(out, printed_begin, printed_end);
            } else {
                printed_begin = out.size();
                type->bounds.emit_tokens(out);
                printed_end = out.size();
                // Only the list printed last is remembered, so shared lists are copied just when
                // no other list comes between them.
                printed = &type->bounds;
            }
        } else {
            predicate.emit_tokens(out);
        }
        if (i < separators.size()) separators[i].emit_tokens(out);
    }
}

// The pointers lead into `params` itself, so collect them again after changing that list.
Vec<const GenericParam*> Generics::type_params() const {
    Vec<const GenericParam*> out;
    for (const auto& p : params)
        if (p.type_param()) out.push_back(&p);
    return out;
}

namespace {

// `<`, the parameters as `impl_params` says, `>`; nothing when there is no parameter.
void emit_split(TokenStream& out, const Generics& g, bool impl_params) {
    // An empty `<>` from the user disappears too.
    if (g.params.empty()) return;
    const Punct call_site_punct{'<', Spacing::Alone, tokens::call_site};
    if (g.lt_token) {
        g.lt_token->emit_tokens(out);
    } else {
        call_site_punct.emit_tokens(out);
    }
    const Seq<GenericParam>& params = g.params.values();
    const Seq<Punct>& seps = g.params.separators();
    for (std::uint32_t i = 0; i < params.size(); ++i) {
        if (impl_params) {
            params[i].emit_impl_tokens(out);
        } else {
            params[i].emit_argument_tokens(out);
        }
        // A missing comma is made only between parameters. With three parameters and one
        // separator, the first keeps the user's comma, the second gets a call-site one and the
        // last gets none; a trailing comma of the user's is kept.
        if (i < seps.size()) {
            seps[i].emit_tokens(out);
        } else if (i + 1 < params.size()) {
            out.push_punct(',', Spacing::Alone, tokens::call_site);
        }
    }
    if (g.gt_token) {
        g.gt_token->emit_tokens(out);
    } else {
        out.push_punct('>', Spacing::Alone, tokens::call_site);
    }
}

}  // namespace

// For `<T: Clone = u8, const N: usize>` this prints `<T: Clone, const N: usize>`, while
// `emit_ty_generics` prints `<T, N>`.
void Generics::emit_impl_generics(TokenStream& out) const { emit_split(out, *this, true); }

void Generics::emit_ty_generics(TokenStream& out) const { emit_split(out, *this, false); }

Option<Literal> Expr::as_str_lit() const {
    Cursor c = tokens.cursor();
    // The order matters: `single_tree` moves `c` to the tree inside any invisible groups, and the
    // literal test looks at that position. An expression such as `"a".len()` has more than one
    // tree and gives no literal.
    if (!single_tree(c) || !is_string_literal(c)) return Option<Literal>();
    return Literal::of(c.stream(), *c.peek());
}

Result<Literal> Attribute::parse_args_str_lit() const {
    if (form != AttrForm::List) return Error::spanned("expected attribute arguments in parentheses", tokens);
    Cursor c = args.cursor();
    // See through invisible groups that hold the whole arguments.
    while (!c.at_end() && c.group(Delimiter::None) && c.pos() + c.peek()->width() == c.end()) c = c.contents();
    // Empty arguments have no token to point at, so the error takes the span of the group around
    // them.
    if (c.at_end()) return Error::at("expected string literal", args_span);
    if (!is_string_literal(c)) return Error::at("expected string literal", c.peek()->span);
    const Token& first = c.next();
    // Exactly one literal is accepted; even a trailing comma, as in `("x",)`, is an error placed
    // at the comma.
    if (!c.at_end()) return Error::at("unexpected token", c.peek()->span);
    return Literal::of(c.stream(), first);
}

}  // namespace proselabel::syntax
