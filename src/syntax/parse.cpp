// A recursive-descent parser over token trees. A `Cursor` walks one stream; a group is
// one token there, and the parser opens a new cursor on a group's stream when it needs
// to look inside. Each node records the cursor position where it starts and copies the
// tokens up to where it ends, which is how every node prints back exactly as written.
//
// Generic argument lists, `for<...>` binders and qualified selves are not parsed into
// parts: nothing downstream reads inside them, so the parser skips them by balancing
// angle brackets (a `->` never closes one), which accepts every form the language has.
// Expressions are kept as tokens up to the next top-level comma; only the places where
// `<` opens generic arguments there (a turbofish, a qualified path, the type after
// `as`) are balanced.
//
// Failures set one error in the shared `Context` and unwind by returning false. Group
// nesting is checked before anything is parsed; nesting without groups (`&&&&T`,
// `-> fn() -> fn()`) is bounded by a depth counter, so no input exhausts the stack.
#include "syntax/syntax.hpp"

#include <array>

namespace proselabel::syntax {

namespace {

using tokens::Spacing;

// Keywords that can never name a type, field, variant or parameter; the contextual and
// edition-dependent ones (`union`, `async`, `dyn`, `try`, `gen`, ...) are not here.
constexpr std::array<std::string_view, 48> reserved_words = {
    "_",      "as",    "break", "const",  "continue", "crate",  "else",    "enum",
    "extern", "false", "fn",    "for",    "if",       "impl",   "in",      "let",
    "loop",   "match", "mod",   "move",   "mut",      "pub",    "ref",     "return",
    "self",   "Self",  "static", "struct", "super",   "trait",  "true",    "type",
    "unsafe", "use",   "where", "while",  "abstract", "become", "box",     "do",
    "final",  "macro", "override", "priv", "typeof",  "unsized", "virtual", "yield",
};

// Tests the raw flag before the text, because `r#type` is a legal name although `type` is in the
// table. Call it only on an identifier token, as parse_name does.
bool is_reserved(const TokenTree& t) {
    if (t.ident_raw()) return false;
    for (auto w : reserved_words)
        if (t.ident_name() == w) return true;
    return false;
}

// One instance serves a whole parse. Cursors and guards hold a pointer to it, so an error raised
// deep inside a group reaches the entry point without being passed back through each caller.
struct Context {
    std::optional<Error> error;
    // Counts the DepthGuard objects alive now, across all cursors, so stepping into a group does
    // not restart it.
    std::size_t depth = 0;
};

// A cursor only borrows its stream and context, and both must outlive it. Copying one is cheap and
// gives a probe that can read ahead without moving the original; the copy still writes errors to
// the same context.
struct Cursor {
    const TokenStream* stream;
    Span end_span;  // where an error about a missing token at the end points
    Context* ctx;
    std::size_t pos = 0;

    // Returns null past the end. The predicates below turn that into false, so they can be asked
    // about any lookahead without testing at_end first.
    const TokenTree* peek(std::size_t ahead = 0) const {
        std::size_t i = pos + ahead;
        return i < stream->size() ? &(*stream)[i] : nullptr;
    }
    bool at_end() const { return pos >= stream->size(); }
    // Does no bounds check, so the caller must already have seen a token here. The reference
    // points into the stream, not the cursor, and stays usable after the cursor moves on.
    const TokenTree& next() { return (*stream)[pos++]; }
    Span here() const { return at_end() ? end_span : (*stream)[pos].span(); }

    bool punct(char ch, std::size_t ahead = 0) const {
        const TokenTree* t = peek(ahead);
        return t && t->is_punct(ch);
    }
    bool ident(std::string_view text, std::size_t ahead = 0) const {
        const TokenTree* t = peek(ahead);
        return t && t->is_ident(text);
    }
    bool any_ident(std::size_t ahead = 0) const {
        const TokenTree* t = peek(ahead);
        return t && t->is_ident();
    }
    bool group(Delimiter d, std::size_t ahead = 0) const {
        const TokenTree* t = peek(ahead);
        return t && t->is_group(d);
    }
    // The tokens carry no `::` of their own: it is a `:` marked Joint with another `:` behind it.
    // Without the spacing test, two colons written apart would pass as a separator.
    bool path_sep(std::size_t ahead = 0) const {
        const TokenTree* t = peek(ahead);
        return t && t->is_punct(':') && t->spacing() == Spacing::Joint && punct(':', ahead + 1);
    }
    // A single colon, not the start of `::`.
    bool colon() const { return punct(':') && !path_sep(); }
    // `'a`, or a `$lt:lifetime` fragment, which arrives as an invisible group holding one.
    bool lifetime(std::size_t ahead = 0) const { return plain_lifetime(ahead) || lifetime_fragment(ahead); }
    // A lifetime written in the source takes two tokens, the quote and the name, while a fragment
    // takes one. The functions that read or skip a lifetime ask this first to know which layout
    // they have.
    bool plain_lifetime(std::size_t ahead = 0) const {
        const TokenTree* t = peek(ahead);
        return t && t->is_punct('\'') && any_ident(ahead + 1);
    }
    bool lifetime_fragment(std::size_t ahead = 0) const {
        const TokenTree* t = peek(ahead);
        if (!t || !t->is_group(Delimiter::None) || t->stream().size() != 2) return false;
        return t->stream()[0].is_punct('\'') && t->stream()[1].is_ident();
    }
    // At a lifetime: its name, and then past it.
    Ident lifetime_ident() const {
        return plain_lifetime() ? peek(1)->as_ident() : peek()->stream()[1].as_ident();
    }
    // Two tokens for `'a`, one for an invisible group. Call it only when lifetime() has returned
    // true, since the second case is assumed and not checked.
    void skip_lifetime() { pos += plain_lifetime() ? 2 : 1; }
    bool arrow(std::size_t ahead = 0) const {
        const TokenTree* t = peek(ahead);
        return t && t->is_punct('-') && t->spacing() == Spacing::Joint && punct('>', ahead + 1);
    }

    // Copies the tokens from `from` up to, but not including, the current position. `from` must be
    // an earlier position of this same cursor: a larger one would make the unsigned subtraction
    // wrap.
    TokenStream slice(std::size_t from) const {
        TokenStream out;
        out.reserve(pos - from);
        for (std::size_t i = from; i < pos; ++i) out.push((*stream)[i]);
        return out;
    }
    // The new cursor points into the group's own stream, so the group must stay alive while it is
    // used. Its end span is the group's span, which makes an error about something missing inside
    // point at the group.
    Cursor inside(const TokenTree& group) const { return Cursor{&group.stream(), group.span(), ctx}; }

    bool fail(std::string message) const { return fail_at(std::move(message), here()); }
    // Keeps the first error and ignores later ones, so the most specific message survives while
    // callers unwind. It returns false so that a parse function can report and leave in one
    // statement.
    bool fail_at(std::string message, Span span) const {
        if (!ctx->error) ctx->error = Error::at(std::move(message), span);
        return false;
    }
};

// Bounds the recursion that group nesting does not: `&&&&T`, `fn() -> fn() -> T`.
class DepthGuard {
public:
    // The counter goes up even when the limit is exceeded, because the destructor lowers it in
    // either case. A caller must test the guard and return false itself; building the guard only
    // records the error.
    explicit DepthGuard(Cursor& c) : ctx_(c.ctx) {
        ok_ = ++ctx_->depth <= tokens::max_depth;
        if (!ok_) c.fail("input is nested too deeply");
    }
    ~DepthGuard() { --ctx_->depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    explicit operator bool() const { return ok_; }

private:
    Context* ctx_;
    bool ok_;
};

bool parse_type(Cursor& c, bool allow_plus, Type& out);
bool parse_bounds(Cursor& c, bool allow_plus, Bounds& out);

// Takes two tokens unchecked, so path_sep() must have been true just before. Both spans are kept
// so that emit_tokens can give each colon its own position back.
PathSep take_path_sep(Cursor& c) {
    PathSep sep;
    sep.first = c.next().span();
    sep.second = c.next().span();
    return sep;
}

// Skips `<` ... `>` with the brackets nested in it; every group is one token.
bool skip_angle(Cursor& c) {
    // Saved before moving, because an unclosed bracket is only noticed at the end of the stream,
    // where the position would say nothing about which `<` was left open.
    Span open_span = c.here();
    std::size_t depth = 0;
    while (!c.at_end()) {
        // The arrow has to be tested before single tokens. In `<F: Fn() -> T>` the `>` of `->`
        // would otherwise bring the depth to 0 and end the skip before `T`.
        if (c.arrow()) {
            c.pos += 2;
            continue;
        }
        const TokenTree& t = c.next();
        if (t.is_punct('<')) {
            ++depth;
        } else if (t.is_punct('>')) {
            // For `<A<B>>` the depth goes 1, 2, 1, 0, and the cursor stops just past the last `>`.
            // A closing `>>` needs no special case, since it arrives as two separate tokens.
            if (--depth == 0) return true;
        }
    }
    return c.fail_at("expected `>` to close this `<`", open_span);
}

// On failure the cursor has not moved, so the error points at the offending token, or at the end
// span if there is none.
bool parse_name(Cursor& c, Ident& out) {
    const TokenTree* t = c.peek();
    if (!t || !t->is_ident() || is_reserved(*t)) return c.fail("expected identifier");
    out = c.next().as_ident();
    return true;
}

// path -> `::`? segment (`::` segment)*, segment -> ident (`::`? `<`...`>` | `(`...`)` (`->` type)?)?
bool parse_path(Cursor& c, bool with_arguments, Path& path) {
    if (c.path_sep()) path.leading = take_path_sep(c);
    for (;;) {
        // Any identifier will do here, keywords included, because `crate`, `self`, `super` and
        // `Self` are valid path segments. Using parse_name instead would reject them.
        if (!c.any_ident()) return c.fail("expected identifier");
        PathSegment seg;
        seg.ident = c.next().as_ident();
        // Attributes and `pub(in ...)` pass false. In `derive(Clone)` the parentheses belong to
        // the attribute, and reading them here as `Fn(A)` style arguments would leave
        // parse_attribute with nothing to store.
        if (with_arguments) {
            std::size_t start = c.pos;
            if (c.path_sep() && c.punct('<', 2)) {
                // Steps over the `::` so that skip_angle begins on the `<`. The slice runs from
                // `start`, so the arguments of `Vec::<u8>` are kept as `::<u8>` and print back
                // with their colons.
                c.pos += 2;
                if (!skip_angle(c)) return false;
                seg.arguments = c.slice(start);
            } else if (c.punct('<')) {
                if (!skip_angle(c)) return false;
                seg.arguments = c.slice(start);
            } else if (c.group(Delimiter::Parenthesis)) {
                c.next();
                if (c.arrow()) {
                    c.pos += 2;
                    Type ret;
                    // The return type may not take a `+`. In `Fn() -> A + Send` the `+ Send`
                    // continues the surrounding bound list, so it has to be left for parse_bounds.
                    // The parsed type is dropped; the slice below keeps its tokens.
                    if (!parse_type(c, false, ret)) return false;
                }
                seg.arguments = c.slice(start);
            }
        }
        path.segments.push_value(std::move(seg));
        // A `::` is consumed only when an identifier follows, so a parsed path does not end in a
        // separator. In `a::*` the path is `a`, and the caller finds the `::` and decides what to
        // do with it.
        if (!(c.path_sep() && c.any_ident(2))) return true;
        path.segments.push_separator(take_path_sep(c));
    }
}

// binder -> `for` `<` ... `>`; consumes nothing when there is none.
bool consume_binder(Cursor& c, std::optional<TokenStream>& out) {
    if (!(c.ident("for") && c.punct('<', 1))) return true;
    std::size_t start = c.pos;
    c.next();
    if (!skip_angle(c)) return false;
    out = c.slice(start);
    return true;
}

// The tokens that may follow a bound list, such as `,`, `>`, `=`, `;` and a `{...}` group, are not
// accepted here. That is how parse_bounds ends quietly on the empty list in `T:` or after a
// trailing `+`.
bool starts_bound(const Cursor& c) {
    return c.lifetime() || c.punct('?') || c.punct('~') || c.punct('!') || c.path_sep() ||
           c.group(Delimiter::Parenthesis) || c.group(Delimiter::Bracket) ||
           c.group(Delimiter::None) || c.any_ident();
}

// trait-bound -> (`?` | `for<...>` | modifier)* path; modifiers other than `?` make the
// bound one of kind Other.
bool parse_trait_bound(Cursor& c, TraitBound& tb, BoundKind& kind) {
    // Set before anything can fail, because parse_bound passes in an uninitialised variable.
    kind = BoundKind::Trait;
    for (;;) {
        if (c.punct('?')) {
            c.next();
            tb.maybe = true;
        } else if (c.ident("for") && c.punct('<', 1)) {
            if (!consume_binder(c, tb.lifetimes)) return false;
        } else if (c.punct('~') || c.punct('!') || c.group(Delimiter::Bracket) ||
                   ((c.ident("const") || c.ident("async")) && c.any_ident(1))) {
            // `const` and `async` count as modifiers only with another identifier behind them;
            // otherwise they are left to be read as a path. In `~const Trait` the loop takes `~`,
            // then `const`, stops at `Trait`, and the kind is Other.
            c.next();
            kind = BoundKind::Other;
        } else if (c.ident("use") && c.punct('<', 1)) {
            c.next();
            kind = BoundKind::Other;
            // `use<'a, T>` names captured parameters and has no path after it, so it returns here
            // with `tb.path` empty. The kind Other makes parse_bound discard `tb`.
            return skip_angle(c);
        } else {
            break;
        }
    }
    if (c.group(Delimiter::None)) {
        // A `$b:path` fragment after `?` or `for<...>`.
        Cursor inner = c.inside(c.next());
        if (!parse_path(inner, true, tb.path)) return false;
        // The group has to hold the path and nothing else; leftover tokens would be lost from the
        // parsed form without notice.
        return inner.at_end() || inner.fail("expected bound");
    }
    if (!c.path_sep() && !c.any_ident()) return c.fail("expected bound");
    return parse_path(c, true, tb.path);
}

// Stores the parsed trait only when the kind is Trait. For a lifetime or a bound of kind Other,
// the token slice is the sole record, so code that reads `trait` has to check the kind first.
bool parse_bound(Cursor& c, TypeParamBound& out) {
    DepthGuard guard(c);
    if (!guard) return false;
    std::size_t start = c.pos;
    if (c.lifetime()) {
        c.skip_lifetime();
        out.kind = BoundKind::Lifetime;
    } else if (c.group(Delimiter::None)) {
        // A `path` or `ty` fragment used as a bound: a trait bound when it holds one.
        Cursor inner = c.inside(c.next());
        // The fragment is parsed on trial, and failing is a legal outcome: it may hold something
        // that is no single bound, such as `A + B`. Noting whether an error already existed lets
        // the reset below remove what the trial added without wiping an earlier one.
        bool had_error = c.ctx->error.has_value();
        TypeParamBound held;
        if (parse_bound(inner, held) && inner.at_end()) {
            out.kind = held.kind;
            out.trait = std::move(held.trait);
        } else {
            if (!had_error) c.ctx->error.reset();
            out.kind = BoundKind::Other;
        }
    } else if (c.group(Delimiter::Parenthesis)) {
        Cursor inner = c.inside(c.next());
        TraitBound tb;
        BoundKind kind;
        if (!parse_trait_bound(inner, tb, kind)) return false;
        if (!inner.at_end()) return inner.fail("expected `)`");
        // The slice taken below already contains the parentheses. The flag is for
        // TypeParamBound::from_trait, which builds tokens from the parts and needs to know whether
        // to wrap them again.
        tb.parenthesized = true;
        out.kind = kind;
        if (kind == BoundKind::Trait) out.trait = std::move(tb);
    } else {
        TraitBound tb;
        BoundKind kind;
        if (!parse_trait_bound(c, tb, kind)) return false;
        out.kind = kind;
        if (kind == BoundKind::Trait) out.trait = std::move(tb);
    }
    out.tokens = c.slice(start);
    return true;
}

// bounds -> bound (`+` bound)* `+`?
bool parse_bounds(Cursor& c, bool allow_plus, Bounds& out) {
    while (starts_bound(c)) {
        TypeParamBound bound;
        if (!parse_bound(c, bound)) return false;
        out.push_value(std::move(bound));
        // Without `allow_plus` one bound is read and any `+` is left for the caller. With it, a
        // trailing `+` is kept as a separator, so `A + B +` gives two values and two separators.
        if (!allow_plus || !c.punct('+')) break;
        out.push_separator(c.next().as_punct());
    }
    return true;
}

// For positions such as `impl` and `dyn` where an empty list is an error; parse_bounds alone would
// accept it and return true.
bool parse_bounds_required(Cursor& c, bool allow_plus, Bounds& out) {
    if (!starts_bound(c)) return c.fail("expected bound");
    return parse_bounds(c, allow_plus, out);
}

// Inside `( )`: nothing, one type (a parenthesized type), or types separated by commas.
bool parse_tuple(Cursor& c, TypeKind& kind) {
    std::size_t count = 0;
    bool trailing = false;
    while (!c.at_end()) {
        Type elem;
        if (!parse_type(c, true, elem)) return false;
        ++count;
        trailing = false;
        if (c.at_end()) break;
        if (!c.punct(',')) return c.fail("expected `,` or `)`");
        c.next();
        trailing = true;
    }
    // The trailing comma decides the case with one element: `(T)` is Paren and `(T,)` is Tuple.
    // `()` has a count of 0 and is a Tuple as well.
    kind = (count == 1 && !trailing) ? TypeKind::Paren : TypeKind::Tuple;
    return true;
}

// bare-fn -> (`for<...>`)? `unsafe`? (`extern` abi?)? `fn` `(...)` (`->` type)?
bool parse_bare_fn(Cursor& c) {
    if (c.ident("for")) {
        c.next();
        if (!skip_angle(c)) return false;
    }
    if (c.ident("unsafe")) c.next();
    if (c.ident("extern")) {
        c.next();
        // The ABI string may be left out: both `extern "C" fn()` and `extern fn()` are accepted.
        if (c.peek() && c.peek()->is_literal()) c.next();
    }
    if (!c.ident("fn")) return c.fail("expected `fn`");
    c.next();
    if (!c.group(Delimiter::Parenthesis)) return c.fail("expected `(`");
    // The parameter list is one token and is passed over unopened, so mistakes inside it are not
    // reported here.
    c.next();
    if (c.arrow()) {
        c.pos += 2;
        Type ret;
        return parse_type(c, false, ret);
    }
    return true;
}

// One token is enough to decide, because `fn`, `unsafe` and `extern` are keywords that cannot
// begin a type path.
bool starts_bare_fn(const Cursor& c, std::size_t ahead) {
    return c.ident("fn", ahead) || c.ident("unsafe", ahead) || c.ident("extern", ahead);
}

// Whether the `for<...>` here belongs to a fn pointer rather than to a trait bound.
bool binder_before_fn(const Cursor& c) {
    // The copy leaves the caller's position alone, but it shares the context, so a failed
    // skip_angle would leave an error behind. That is why the error is cleared below.
    Cursor probe = c;
    probe.next();
    bool had_error = c.ctx->error.has_value();
    bool found = skip_angle(probe) && starts_bare_fn(probe, 0);
    if (!had_error) c.ctx->error.reset();  // a probe reports nothing; the real parse will
    return found;
}

// `+` bounds after the first bound of an old-style bare trait object.
bool parse_more_bounds(Cursor& c, bool allow_plus, TypeKind& kind) {
    if (!allow_plus || !c.punct('+')) return true;
    c.next();
    kind = TypeKind::TraitObject;
    Bounds rest;
    return parse_bounds(c, true, rest);
}

// `dyn` was an ordinary name before it became a keyword; it starts a trait object only
// when a bound follows.
bool starts_dyn_bounds(const Cursor& c) {
    Cursor probe = c;
    probe.next();
    // `dyn Trait` passes, while `dyn::Item` stays a path that starts with a module named `dyn`,
    // and `dyn` before a `,` or `>` stays a plain type name.
    return !probe.path_sep() && starts_bound(probe);
}

bool parse_type_inner(Cursor& c, bool allow_plus, Type& out) {
    const TokenTree* t = c.peek();
    if (!t) return c.fail("expected type");
    if (t->is_group(Delimiter::None)) {
        // An invisible group, such as a `$t:ty` fragment, is taken whole and not opened, so the
        // kind says nothing about which type is inside.
        c.next();
        out.kind = TypeKind::Group;
    } else if (t->is_group(Delimiter::Parenthesis)) {
        Cursor inner = c.inside(c.next());
        if (!parse_tuple(inner, out.kind)) return false;
        // Only a parenthesized single type can be the first bound of a trait object, as in `(A) +
        // B`. After a tuple a `+` is left alone.
        if (out.kind == TypeKind::Paren) return parse_more_bounds(c, allow_plus, out.kind);
    } else if (t->is_group(Delimiter::Bracket)) {
        Cursor inner = c.inside(c.next());
        Type elem;
        if (!parse_type(inner, true, elem)) return false;
        out.kind = TypeKind::Slice;
        if (!inner.at_end()) {
            if (!inner.punct(';')) return inner.fail("expected `;` or `]`");
            inner.next();
            // The length is only checked for being present and is not parsed; it stays in the
            // type's tokens. `[u8]` ends before this check and is a Slice, `[u8; 4]` becomes an
            // Array.
            if (inner.at_end()) return inner.fail("expected expression");
            out.kind = TypeKind::Array;
        }
    } else if (t->is_punct('&')) {
        c.next();
        if (c.lifetime()) c.skip_lifetime();
        if (c.ident("mut")) c.next();
        Type elem;
        // The referent is parsed without `+`, so for `&A + B` the inner type is `A` and the `+` is
        // left to whoever asked for the reference.
        if (!parse_type(c, false, elem)) return false;
        out.kind = TypeKind::Reference;
    } else if (t->is_punct('*')) {
        c.next();
        if (!c.ident("const") && !c.ident("mut")) return c.fail("expected `const` or `mut`");
        c.next();
        Type elem;
        if (!parse_type(c, false, elem)) return false;
        out.kind = TypeKind::Ptr;
    } else if (t->is_punct('!')) {
        c.next();
        out.kind = TypeKind::Never;
    } else if (t->is_punct('<')) {
        if (!skip_angle(c)) return false;
        if (!c.path_sep()) return c.fail("expected `::`");
        Path path;
        path.leading = take_path_sep(c);
        if (!parse_path(c, true, path)) return false;
        // For `<T as Trait>::Item` the stored path is only `::Item`, since the bracketed part was
        // skipped. The flag warns readers that the path is incomplete and must not be taken for
        // the whole type.
        out.has_qself = true;
        out.path = std::move(path);
    } else if (t->is_ident("_")) {
        // `_` arrives as an identifier token, so this branch has to come before the general path
        // branch, which would accept it as a type named `_`.
        c.next();
        out.kind = TypeKind::Infer;
    } else if (starts_bare_fn(c, 0) || (t->is_ident("for") && binder_before_fn(c))) {
        // `for<'a> fn(&'a T)` comes here, while `for<'a> Fn(&'a T)` fails the probe and goes on to
        // the trait object branch below. Swapping the two would send fn pointers to the bound
        // parser.
        if (!parse_bare_fn(c)) return false;
        out.kind = TypeKind::BareFn;
    } else if (t->is_ident("impl") || (t->is_ident("dyn") && starts_dyn_bounds(c))) {
        out.kind = t->is_ident("impl") ? TypeKind::ImplTrait : TypeKind::TraitObject;
        c.next();
        Bounds bounds;
        if (!parse_bounds_required(c, allow_plus, bounds)) return false;
    } else if (t->is_ident("for") || t->is_punct('?')) {
        Bounds bounds;
        if (!parse_bounds_required(c, allow_plus, bounds)) return false;
        out.kind = TypeKind::TraitObject;
    } else if (t->is_ident() || c.path_sep()) {
        Path path;
        if (!parse_path(c, true, path)) return false;
        if (c.punct('!') && c.peek(1) && c.peek(1)->is_group() && !c.group(Delimiter::None, 1)) {
            // Steps over the `!` and the group. The path read so far is dropped, because what
            // `name!(...)` expands to is unknown and the name must not pass for a type.
            c.pos += 2;
            out.kind = TypeKind::Macro;
            return true;
        }
        out.path = std::move(path);
        out.kind = TypeKind::Path;
        // A lone `Trait` stays a Path; only a following `+` shows that it was the first bound of a
        // bare trait object.
        return parse_more_bounds(c, allow_plus, out.kind);
    } else {
        return c.fail("expected type");
    }
    return true;
}

bool parse_type(Cursor& c, bool allow_plus, Type& out) {
    DepthGuard guard(c);
    if (!guard) return false;
    std::size_t start = c.pos;
    // Clears whatever the caller's object held, so a branch that sets only some members does not
    // mix with old values.
    out = Type{};
    if (!parse_type_inner(c, allow_plus, out)) return false;
    // Keeps the rule that `path` is present only for kind Path. For `A + B` the path `A` was
    // stored before the `+` changed the kind, and it must not survive as if it named the type.
    if (out.kind != TypeKind::Path) out.path.reset();
    out.tokens = c.slice(start);
    return true;
}

// An expression up to the next top-level `,` (or the end of the stream).
bool parse_expr(Cursor& c, Expr& out) {
    std::size_t start = c.pos;
    bool operand_expected = true;  // a `<` here opens a qualified path, not a comparison
    while (!c.at_end() && !c.punct(',')) {
        if (c.ident("as")) {
            c.next();
            Type ty;
            // Parsing a real type keeps the comma in `x as Map<A, B>` from ending the expression.
            // `+` is refused, so in `x as u8 + 1` the addition remains part of the expression.
            if (!parse_type(c, false, ty)) return false;
            operand_expected = false;
        } else if (c.path_sep() && c.punct('<', 2)) {
            c.pos += 2;
            // In `f::<A, B>(x)` the comma sits between angle brackets, which are not a group, so
            // the loop would stop at it without this skip.
            if (!skip_angle(c)) return false;
            operand_expected = false;
        } else if (c.punct('<') && operand_expected) {
            if (!skip_angle(c)) return false;
            operand_expected = false;
        } else if (c.punct('<') && c.peek()->spacing() == Spacing::Joint &&
                   (c.punct('<', 1) || c.punct('=', 1))) {
            c.pos += 2;  // `<<` and `<=` are operators, never an opening bracket
            operand_expected = true;
        } else {
            // After punctuation an operand comes next; after a name, literal or group it does not.
            // In `a < b` the `<` follows a name and is a comparison. In `1 << 3` both `<` are
            // taken together above; one at a time, the second would look like an opening bracket
            // and skip_angle would fail.
            operand_expected = c.peek()->is_punct();
            c.next();
        }
    }
    if (c.pos == start) return c.fail("expected expression");
    out.tokens = c.slice(start);
    return true;
}

// attribute -> `#` `!`? `[` path (group | `=` expr)? `]`
bool parse_attribute(Cursor& c, Attribute& out) {
    std::size_t start = c.pos;
    // Takes the `#` unchecked; parse_attributes_into has just seen it.
    c.next();
    out.style = AttrStyle::Outer;
    if (c.punct('!')) {
        c.next();
        out.style = AttrStyle::Inner;
    }
    if (!c.group(Delimiter::Bracket)) return c.fail("expected `[`");
    Cursor inner = c.inside(c.next());
    // A `meta` fragment arrives as one invisible group holding the whole attribute.
    while (inner.stream->size() == 1 && inner.group(Delimiter::None)) inner = inner.inside(*inner.peek());
    if (!inner.path_sep() && !inner.any_ident()) return inner.fail("expected attribute path");
    if (!parse_path(inner, false, out.path)) return false;
    if (inner.at_end()) {
        out.form = AttrForm::Path;
    } else if (inner.punct('=')) {
        inner.next();
        out.form = AttrForm::NameValue;
        std::size_t value_start = inner.pos;
        if (inner.at_end()) return inner.fail("expected expression");
        // Everything up to the end of the brackets is the value, commas included, so the cursor
        // jumps to the end instead of calling parse_expr, which would stop at the first comma.
        inner.pos = inner.stream->size();
        out.value.tokens = inner.slice(value_start);
    } else if (inner.peek()->is_group() && !inner.group(Delimiter::None)) {
        const TokenTree& g = inner.next();
        out.form = AttrForm::List;
        out.delimiter = g.delimiter();
        out.args = g.stream();
        // Kept apart from `args` so that an error about an empty list still has a place to point
        // at.
        out.args_span = g.span();
        if (!inner.at_end()) return inner.fail("expected `]`");
    } else {
        return inner.fail("expected `(`, `[`, `{`, `=` or `]` after the attribute path");
    }
    out.tokens = c.slice(start);
    return true;
}

// Appends to `out` as it goes, so after a failure the vector may hold the attributes parsed before
// the bad one.
bool parse_attributes_into(Cursor& c, std::vector<Attribute>& out) {
    while (c.punct('#')) {
        Attribute attr;
        if (!parse_attribute(c, attr)) return false;
        out.push_back(std::move(attr));
    }
    return true;
}

// A `vis` fragment: an invisible group holding a visibility, possibly an empty one.
bool is_vis_fragment(const TokenStream& inside) {
    return inside.empty() || inside[0].is_ident("pub");
}

// vis -> `pub` (`(` (`crate` | `self` | `super` | `in` path) `)`)?
bool parse_visibility(Cursor& c, TokenStream& out) {
    if (c.group(Delimiter::None) && is_vis_fragment(c.peek()->stream())) {
        out = TokenStream();
        // The group is kept as one token, even when it is empty, so the visibility prints back in
        // the form it arrived in.
        out.push(c.next());
        return true;
    }
    // No visibility is not an error. It returns true and leaves `out` as it was, which for the
    // freshly made nodes passed in means no tokens.
    if (!c.ident("pub")) return true;
    std::size_t start = c.pos;
    c.next();
    if (c.group(Delimiter::Parenthesis)) {
        const TokenStream& inside = c.peek()->stream();
        bool restricted = false;
        if (inside.size() == 1 && inside[0].is_ident()) {
            restricted = inside[0].is_ident("crate") || inside[0].is_ident("self") ||
                         inside[0].is_ident("super");
        } else if (!inside.empty() && inside[0].is_ident("in")) {
            Cursor inner = c.inside(*c.peek());
            inner.next();
            Path path;
            // Failing here is final, with no fallback to a tuple field's type, because `in` is a
            // keyword that cannot begin a type.
            if (!parse_path(inner, false, path)) return false;
            if (!inner.at_end()) return inner.fail("expected `)`");
            restricted = true;
        }
        // Otherwise the group is a tuple field's type, as in `pub (u8, u8)`.
        if (restricted) c.next();
    }
    out = c.slice(start);
    return true;
}

bool parse_field(Cursor& c, bool named, Field& out) {
    // Taken before the attributes, so the field's tokens include its attributes and visibility as
    // well as its name and type.
    std::size_t start = c.pos;
    if (!parse_attributes_into(c, out.attrs)) return false;
    if (!parse_visibility(c, out.vis)) return false;
    if (named) {
        Ident name;
        if (!parse_name(c, name)) return false;
        out.ident = std::move(name);
        // colon() refuses the first half of a `::`, so `a::B` is reported here instead of leaving
        // a stray colon for the type parser.
        if (!c.colon()) return c.fail("expected `:`");
        c.next();
    }
    if (!parse_type(c, true, out.ty)) return false;
    out.tokens = c.slice(start);
    return true;
}

// The caller must have checked that the next token is a brace or parenthesis group. The delimiter
// alone decides between named and unnamed fields.
bool parse_fields_group(Cursor& outer, Fields& out) {
    const TokenTree& g = outer.next();
    bool named = g.is_group(Delimiter::Brace);
    out.kind = named ? FieldsKind::Named : FieldsKind::Unnamed;
    out.tokens = TokenStream();
    out.tokens.push(g);
    Cursor c = outer.inside(g);
    while (!c.at_end()) {
        Field field;
        if (!parse_field(c, named, field)) return false;
        out.fields.push_value(std::move(field));
        // Leaving here means there was no trailing comma. So `{ a: u8 }` has one value and no
        // separator, while `{ a: u8, }` has one of each and ends at the loop condition.
        if (c.at_end()) break;
        if (!c.punct(',')) return c.fail(named ? "expected `,` or `}`" : "expected `,` or `)`");
        out.fields.push_separator(c.next().as_punct());
    }
    return true;
}

// The default of a const parameter: a literal, `-` literal, a name or a block.
bool parse_const_default(Cursor& c) {
    std::size_t start = c.pos;
    while (!c.at_end() && !c.punct(',') && !c.punct('>')) c.next();
    // Zero tokens, as in `const N: usize = >`, is an error. A `>` inside a block does not stop the
    // scan, since the block is a single token.
    return c.pos != start || c.fail("expected expression");
}

bool parse_generic_param(Cursor& c, GenericParam& p) {
    std::size_t start = c.pos;
    std::vector<Attribute> attrs;
    if (!parse_attributes_into(c, attrs)) return false;
    p.attrs = c.slice(start);
    if (c.lifetime()) {
        p.kind = GenericParamKind::Lifetime;
        std::size_t lt = c.pos;
        p.ident = c.lifetime_ident();
        c.skip_lifetime();
        // Holds the lifetime without its bounds: for `'a: 'b` it is `'a`. emit_argument_tokens
        // prints this slice, where bounds would not be legal.
        p.lifetime = c.slice(lt);
        if (c.colon()) {
            p.colon = c.next().as_punct();
            if (!parse_bounds(c, true, p.bounds)) return false;
        }
    } else if (c.ident("const")) {
        p.kind = GenericParamKind::Const;
        std::size_t ct = c.pos;
        c.next();
        if (!parse_name(c, p.ident)) return false;
        if (!c.colon()) return c.fail("expected `:`");
        p.colon = c.next().as_punct();
        Type ty;
        if (!parse_type(c, false, ty)) return false;
        // Runs from `const` to the end of the type, as in `const N: usize`, and is cut before a
        // default is read.
        p.const_type = c.slice(ct);
        if (c.punct('=')) {
            std::size_t d = c.pos;
            c.next();
            if (!parse_const_default(c)) return false;
            p.default_value = c.slice(d);
        }
    } else {
        p.kind = GenericParamKind::Type;
        if (!parse_name(c, p.ident)) return false;
        if (c.colon()) {
            p.colon = c.next().as_punct();
            if (!parse_bounds(c, true, p.bounds)) return false;
        }
        if (c.punct('=')) {
            std::size_t d = c.pos;
            c.next();
            Type ty;
            if (!parse_type(c, true, ty)) return false;
            // The slice starts at the `=` and ends where the parameter ends, so the default is
            // exactly the tail of `p.tokens`. emit_impl_tokens removes it by counting from the
            // end, which breaks if anything is parsed after the default.
            p.default_value = c.slice(d);
        }
    }
    p.tokens = c.slice(start);
    return true;
}

// generics -> `<` (param (`,` param)* `,`?)? `>`
bool parse_generics(Cursor& c, Generics& g) {
    if (!c.punct('<')) return true;
    g.lt_token = c.next().as_punct();
    for (;;) {
        // Tested before each parameter, so both `<>` and a trailing comma as in `<T,>` are
        // accepted.
        if (c.punct('>')) break;
        GenericParam param;
        if (!parse_generic_param(c, param)) return false;
        g.params.push_value(std::move(param));
        if (c.punct(',')) {
            g.params.push_separator(c.next().as_punct());
            continue;
        }
        if (c.punct('>')) break;
        return c.fail("expected `,` or `>`");
    }
    // The loop is left only on a `>`, so this token is known to be there.
    g.gt_token = c.next().as_punct();
    return true;
}

bool parse_where_predicate(Cursor& c, WherePredicate& out) {
    if (c.lifetime()) {
        out.kind = WherePredicate::Kind::Lifetime;
        std::size_t start = c.pos;
        c.skip_lifetime();
        if (!c.colon()) return c.fail("expected `:`");
        c.next();
        Bounds bounds;
        if (!parse_bounds(c, true, bounds)) return false;
        // A lifetime predicate is kept as a plain slice; the bounds are parsed to check them and
        // to find where the predicate ends.
        out.lifetime.tokens = c.slice(start);
        return true;
    }
    out.kind = WherePredicate::Kind::Type;
    PredicateType& pred = out.type;
    // The binder must be taken before the type. parse_type would read `for<'a> T` as a trait
    // object and swallow the binder that belongs to the predicate.
    if (!consume_binder(c, pred.lifetimes)) return false;
    if (!parse_type(c, false, pred.bounded_ty)) return false;
    if (!c.colon()) return c.fail("expected `:`");
    pred.colon = c.next().as_punct();
    return parse_bounds(c, true, pred.bounds);
}

// where -> `where` (predicate (`,` predicate)* `,`?)?, ending before `{`, `;` or the end.
bool parse_where_clause(Cursor& c, Generics& g) {
    if (!c.ident("where")) return true;
    WhereClause clause;
    clause.where_token = c.next().as_ident();
    while (!c.at_end() && !c.group(Delimiter::Brace) && !c.punct(';')) {
        WherePredicate pred;
        if (!parse_where_predicate(c, pred)) return false;
        clause.predicates.push_value(std::move(pred));
        // A predicate without a comma behind it ends the clause. Whatever follows is left for the
        // caller, which knows whether `{`, `;` or the end is legal there.
        if (!c.punct(',')) break;
        clause.predicates.push_separator(c.next().as_punct());
    }
    g.where_clause = std::move(clause);
    return true;
}

bool parse_variant(Cursor& c, Variant& v) {
    std::size_t start = c.pos;
    if (!parse_attributes_into(c, v.attrs)) return false;
    // A visibility on a variant is rejected only after expansion, so it may reach us.
    TokenStream vis;
    if (!parse_visibility(c, vis)) return false;
    if (!parse_name(c, v.ident)) return false;
    if (c.group(Delimiter::Brace) || c.group(Delimiter::Parenthesis)) {
        if (!parse_fields_group(c, v.fields)) return false;
    }
    if (c.punct('=')) {
        c.next();
        Expr e;
        if (!parse_expr(c, e)) return false;
        v.discriminant = std::move(e);
    }
    // The tokens still include a visibility if there was one, although the variant has no separate
    // record of it.
    v.tokens = c.slice(start);
    return true;
}

bool parse_variants(Cursor& outer, DeriveInput& d) {
    if (!outer.group(Delimiter::Brace)) return outer.fail("expected `{`");
    Cursor c = outer.inside(outer.next());
    while (!c.at_end()) {
        Variant v;
        if (!parse_variant(c, v)) return false;
        d.variants.push_value(std::move(v));
        if (c.at_end()) break;
        if (!c.punct(',')) return c.fail("expected `,` or `}`");
        d.variants.push_separator(c.next().as_punct());
    }
    return true;
}

// struct-data -> where? `{...}` | where? `;` | `(...)` where? `;`
bool parse_struct_data(Cursor& c, DeriveInput& d) {
    if (c.group(Delimiter::Parenthesis)) {
        if (!parse_fields_group(c, d.fields)) return false;
        // In a tuple struct the where clause comes after the fields, as in `struct S<T>(T) where
        // T: Copy;`, so the order here is the reverse of the branch for braces.
        if (!parse_where_clause(c, d.generics)) return false;
        if (!c.punct(';')) return c.fail("expected `;`");
        c.next();
        return true;
    }
    if (!parse_where_clause(c, d.generics)) return false;
    if (c.group(Delimiter::Brace)) return parse_fields_group(c, d.fields);
    if (c.punct(';')) {
        c.next();
        d.fields = Fields{};
        return true;
    }
    // Once a where clause has been read, a tuple body can no longer follow, so the message leaves
    // out `(`.
    return c.fail(d.generics.where_clause ? "expected `{` or `;`" : "expected `{`, `(` or `;`");
}

bool parse_item(Cursor& c, DeriveInput& d) {
    if (!parse_attributes_into(c, d.attrs)) return false;
    if (!parse_visibility(c, d.vis)) return false;
    if (c.ident("struct")) {
        d.kind = DataKind::Struct;
    } else if (c.ident("enum")) {
        d.kind = DataKind::Enum;
    } else if (c.ident("union") && c.any_ident(1)) {
        d.kind = DataKind::Union;
    } else {
        return c.fail("expected `struct`, `enum` or `union`");
    }
    c.next();
    if (!parse_name(c, d.ident)) return false;
    if (!parse_generics(c, d.generics)) return false;
    switch (d.kind) {
        case DataKind::Struct:
            if (!parse_struct_data(c, d)) return false;
            break;
        case DataKind::Enum:
            if (!parse_where_clause(c, d.generics) || !parse_variants(c, d)) return false;
            break;
        case DataKind::Union:
            if (!parse_where_clause(c, d.generics)) return false;
            if (!c.group(Delimiter::Brace)) return c.fail("expected `{`");
            if (!parse_fields_group(c, d.fields)) return false;
            break;
    }
    // The input must hold one definition and nothing more; text left over would otherwise be
    // ignored.
    if (!c.at_end()) return c.fail("unexpected token after the definition");
    return true;
}

// Gives the outermost cursor its end span, as there is no enclosing group to point at. Empty input
// has no last token, so the call site is used.
Span last_span(const TokenStream& s) { return s.empty() ? tokens::call_site : s.back().span(); }

void emit_punct(TokenStream& out, char ch, Spacing spacing, Span span) {
    out.push(TokenTree(Punct{ch, spacing, span}));
}

}  // namespace

// ---------------------------------------------------------------------------------

Error Error::spanned(std::string message, const TokenStream& node_tokens) {
    if (node_tokens.empty()) return Error{std::move(message), tokens::call_site, tokens::call_site};
    return Error{std::move(message), node_tokens[0].span(), node_tokens.back().span()};
}

// Builds `::core::compile_error! { "message" }`. The leading `::` keeps a local item named `core`
// from being picked up, and braces need no semicolon where an item is expected. The path carries
// the start span and the group the end span, so the compiler's report can cover the whole range.
TokenStream Error::to_compile_error() const {
    TokenStream out;
    emit_punct(out, ':', Spacing::Joint, start);
    emit_punct(out, ':', Spacing::Alone, start);
    out.push(TokenTree(Ident::from_parts("core", false, start)));
    emit_punct(out, ':', Spacing::Joint, start);
    emit_punct(out, ':', Spacing::Alone, start);
    out.push(TokenTree(Ident::from_parts("compile_error", false, start)));
    emit_punct(out, '!', Spacing::Alone, start);
    Group body;
    body.delimiter = Delimiter::Brace;
    body.stream.push(TokenTree(Literal::string(message, end)));
    body.span = end;
    out.push(TokenTree(std::move(body)));
    return out;
}

void PathSep::emit_tokens(TokenStream& out) const {
    // The first colon has to be Joint; otherwise the pair would not be read back as one `::`,
    // neither by path_sep() nor by the compiler.
    emit_punct(out, ':', Spacing::Joint, first);
    emit_punct(out, ':', Spacing::Alone, second);
}

void PathSegment::emit_tokens(TokenStream& out) const {
    tokens::emit(out, ident);
    if (arguments) out.extend(*arguments);
}

// Succeeds only for a bare name such as `Foo`. `::Foo`, `a::Foo` and `Vec<T>` give null. The
// pointer refers into this path and lasts only as long as the segment does.
const Ident* Path::get_ident() const {
    if (leading || segments.size() != 1 || segments.ends_with_separator() || segments[0].arguments)
        return nullptr;
    return &segments[0].ident;
}

bool Path::is_ident(std::string_view text) const {
    const Ident* id = get_ident();
    return id && id->text() == text;
}

void Path::emit_tokens(TokenStream& out) const {
    tokens::emit(out, leading);
    segments.emit_tokens(out);
}

Type Type::from_ident(Ident ident) {
    Type ty;
    ty.kind = TypeKind::Path;
    // Copies the identifier into the tokens before it is moved into the path below; the two forms
    // must describe the same type.
    ty.tokens.push(TokenTree(ident));
    Path path;
    path.segments.push_value(PathSegment{std::move(ident), std::nullopt});
    ty.path = std::move(path);
    return ty;
}

const Ident* Type::as_single_ident() const {
    // A qualified type is refused outright because its stored path lacks the part in angle
    // brackets.
    if (kind != TypeKind::Path || has_qself || !path) return nullptr;
    return path->get_ident();
}

TypeParamBound TypeParamBound::from_trait(TraitBound bound) {
    // The tokens are put together from the parts in the order parse_trait_bound reads them: `?`,
    // then the binder, then the path. This happens before `bound` is moved into the result at the
    // end.
    TokenStream inner;
    if (bound.maybe) emit_punct(inner, '?', Spacing::Alone, tokens::call_site);
    if (bound.lifetimes) inner.extend(*bound.lifetimes);
    bound.path.emit_tokens(inner);
    TypeParamBound out;
    out.kind = BoundKind::Trait;
    if (bound.parenthesized) {
        Group g;
        g.delimiter = Delimiter::Parenthesis;
        g.stream = std::move(inner);
        out.tokens.push(TokenTree(std::move(g)));
    } else {
        out.tokens = std::move(inner);
    }
    out.trait = std::move(bound);
    return out;
}

void GenericParam::emit_impl_tokens(TokenStream& out) const {
    // An impl header may not contain defaults, so the default's tokens are cut off the end. `T:
    // Clone = u8` is five tokens with a default of two, `= u8`, so the first three, `T: Clone`,
    // are emitted. This relies on `default_value` being the tail of `tokens`.
    std::size_t keep = tokens.size() - (default_value ? default_value->size() : 0);
    for (std::size_t i = 0; i < keep; ++i) out.push(tokens[i]);
}

void GenericParam::emit_argument_tokens(TokenStream& out) const {
    if (kind == GenericParamKind::Lifetime) {
        out.extend(lifetime);
    } else {
        // Where the type is used, a const parameter is passed by name alone: `const N: usize`
        // becomes `N`, with no keyword, type or bounds.
        tokens::emit(out, ident);
    }
}

void PredicateType::emit_tokens(TokenStream& out) const {
    if (lifetimes) out.extend(*lifetimes);
    bounded_ty.emit_tokens(out);
    tokens::emit(out, colon);
    bounds.emit_tokens(out);
}

void WherePredicate::emit_tokens(TokenStream& out) const {
    if (kind == Kind::Type) {
        type.emit_tokens(out);
    } else {
        out.extend(lifetime.tokens);
    }
}

void WhereClause::emit_tokens(TokenStream& out) const {
    // A `where` with no predicates is legal in the source but adds nothing, so the keyword is
    // dropped too.
    if (predicates.empty()) return;
    tokens::emit(out, where_token);
    predicates.emit_tokens(out);
}

// The pointers refer to the elements of `params`, so they are valid only while this object lives
// and its parameter list is unchanged.
std::vector<const GenericParam*> Generics::type_params() const {
    std::vector<const GenericParam*> out;
    for (const auto& p : params)
        if (p.kind == GenericParamKind::Type) out.push_back(&p);
    return out;
}

namespace {

// Shared by impl_generics and ty_generics, which must list the same parameters in the same order
// and differ only in how one parameter is written.
template <class EmitParam>
TokenStream split_generics(const Generics& g, EmitParam emit_param) {
    TokenStream out;
    // Without parameters nothing is emitted, not even an empty `<>`, so the result can be placed
    // after a name in either case.
    if (g.params.empty()) return out;
    tokens::emit(out, g.lt_token ? *g.lt_token : Punct{'<', Spacing::Alone, tokens::call_site});
    const auto& params = g.params.values();
    const auto& seps = g.params.separators();
    for (std::size_t i = 0; i < params.size(); ++i) {
        emit_param(params[i], out);
        // Separator i follows parameter i. With three parameters and one stored separator, the
        // first comma is the stored one, the second is made up below, and nothing follows the last
        // parameter. A stored trailing comma is kept.
        if (i < seps.size()) {
            tokens::emit(out, seps[i]);
        } else if (i + 1 < params.size()) {
            tokens::emit(out, Punct{',', Spacing::Alone, tokens::call_site});
        }
    }
    tokens::emit(out, g.gt_token ? *g.gt_token : Punct{'>', Spacing::Alone, tokens::call_site});
    return out;
}

}  // namespace

// Produces the list that declares the parameters after `impl`, for example `<T: Clone, const N:
// usize>`, with bounds but without defaults.
TokenStream Generics::impl_generics() const {
    return split_generics(*this, [](const GenericParam& p, TokenStream& out) { p.emit_impl_tokens(out); });
}

// Produces the matching argument list after the type's name, for example `<T, N>`.
TokenStream Generics::ty_generics() const {
    return split_generics(*this,
                          [](const GenericParam& p, TokenStream& out) { p.emit_argument_tokens(out); });
}

std::optional<Literal> Expr::as_str_lit() const {
    const TokenStream* s = &tokens;
    while (s->size() == 1 && (*s)[0].is_group(Delimiter::None)) s = &(*s)[0].stream();
    // Anything but a single literal gives no value, so `"a"` passes while a macro call or a sum
    // does not. Invisible groups around the literal have been removed above, since a macro
    // fragment may wrap it.
    if (s->size() != 1 || !(*s)[0].is_literal()) return std::nullopt;
    Literal lit = (*s)[0].as_literal();
    if (!lit.is_string()) return std::nullopt;
    return lit;
}

Result<Literal> Attribute::parse_args_str_lit() const {
    if (form != AttrForm::List) return Error::spanned("expected attribute arguments in parentheses", tokens);
    const TokenStream* s = &args;
    while (s->size() == 1 && (*s)[0].is_group(Delimiter::None)) s = &(*s)[0].stream();
    // An empty list has no token to blame, so the span of the argument group stands in.
    if (s->empty()) return Error::at("expected string literal", args_span);
    const TokenTree& first = (*s)[0];
    if (!first.is_literal() || !first.as_literal().is_string())
        return Error::at("expected string literal", first.span());
    // Even a trailing comma is refused: for `("a",)` the error points at the `,`.
    if (s->size() > 1) return Error::at("unexpected token", (*s)[1].span());
    return first.as_literal();
}

Result<DeriveInput> parse_derive_input(const TokenStream& input) {
    if (tokens::nesting_depth(input, tokens::max_depth) > tokens::max_depth)
        return Error::spanned("input is nested too deeply", input);
    Context ctx;
    Cursor c{&input, last_span(input), &ctx};
    DeriveInput d;
    // Reading the error without a check relies on a rule of the parse functions above: one that
    // returns false has recorded an error in the context. A new failure path must go through fail
    // or fail_at, or this reads an empty optional.
    if (!parse_item(c, d)) return *ctx.error;
    d.tokens = input;
    return d;
}

Result<std::vector<Attribute>> parse_attributes(const TokenStream& input) {
    if (tokens::nesting_depth(input, tokens::max_depth) > tokens::max_depth)
        return Error::spanned("input is nested too deeply", input);
    Context ctx;
    Cursor c{&input, last_span(input), &ctx};
    std::vector<Attribute> attrs;
    if (!parse_attributes_into(c, attrs)) return *ctx.error;
    // The attribute loop stops at the first token that is not `#` and calls that success, so
    // leftovers have to be caught here. Empty input passes and gives an empty vector.
    if (!c.at_end()) return Error::at("expected attribute", c.here());
    return attrs;
}

}  // namespace proselabel::syntax
