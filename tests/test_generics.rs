#![deny(warnings)]

use proselabel::Display;
use std::fmt;

fn check(cases: &[(&dyn fmt::Display, &str)]) {
    for (i, (value, expected)) in cases.iter().enumerate() {
        assert_eq!(value.to_string(), *expected, "case {}", i);
    }
}

// Implements neither Display nor Debug: wherever it fits, no Display bound was added.
#[derive(Clone, Copy)]
struct Opaque;

/// unbound {0}
#[derive(Display)]
struct Unbound<T>(T);

/// two unbound {a} {b}
#[derive(Display)]
struct TwoUnbound<T, U> {
    a: T,
    b: U,
}

/// bound by Clone, not printed
#[derive(Display)]
struct CloneBound<T: Clone>(T);

/// bound in the where clause
#[derive(Display)]
struct WhereBound<T>(T)
where
    T: Clone;

/// debug {0:?}
#[derive(Display)]
struct DebugBound<T>(T)
where
    T: fmt::Debug;

/// only a lifetime bound {0}
#[derive(Display)]
struct LifetimeOnly<'a, T: 'a>(&'a T);

/// a lifetime predicate {0}
#[derive(Display)]
struct LifetimePredicate<'a, T>(&'a T)
where
    T: 'a;

/// an empty predicate {0}
#[derive(Display)]
struct EmptyPredicate<T>(T)
where
    T:;

/// foreign predicates {0}
#[derive(Display)]
struct ForeignPredicates<T>(T)
where
    Vec<T>: Clone,
    String: Clone;

/// a default type {0}
#[derive(Display)]
struct DefaultType<T = u8>(T);

/// a const parameter {N} {0:?}
#[derive(Display)]
struct ConstParam<const N: usize>([u8; N]);

/// a lifetime {0}
#[derive(Display)]
struct Lifetime<'a>(&'a str);

/// raw {0}
#[derive(Display)]
struct RawParam<r#T>(r#T);

#[test]
fn bounds_on_structs() {
    check(&[
        (&Unbound(1), "unbound 1"),
        (&TwoUnbound { a: 'a', b: "b" }, "two unbound a b"),
        (&CloneBound(Opaque), "bound by Clone, not printed"),
        (&WhereBound(Opaque), "bound in the where clause"),
        (&DebugBound(Some(1)), "debug Some(1)"),
        (&LifetimeOnly(&2), "only a lifetime bound 2"),
        (&LifetimePredicate(&3), "a lifetime predicate 3"),
        (&EmptyPredicate(4), "an empty predicate 4"),
        (&ForeignPredicates(5), "foreign predicates 5"),
        (&DefaultType(6u8), "a default type 6"),
        (&ConstParam([1, 2]), "a const parameter 2 [1, 2]"),
        (&Lifetime("x"), "a lifetime x"),
        (&RawParam(7), "raw 7"),
    ]);
}

#[derive(Display)]
enum Either<L, R: Clone>
where
    L: 'static,
{
    /// left {0}
    Left(L),
    /// right, not printed
    Right(R),
}

/// sized or not, not printed
#[derive(Display)]
struct MaybeUnsized<T: ?Sized>(Box<T>);

#[test]
fn bounds_on_enums_and_maybe_sized() {
    check(&[
        (&Either::<u8, Opaque>::Left(1), "left 1"),
        (&Either::<u8, Opaque>::Right(Opaque), "right, not printed"),
        (
            &MaybeUnsized::<[Opaque]>(Box::new([Opaque])),
            "sized or not, not printed",
        ),
    ]);
}
