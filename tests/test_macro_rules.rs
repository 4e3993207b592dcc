#![deny(warnings)]

use proselabel::Display;

// Fragments reach the derive wrapped in invisible groups; the derive must see through them.
macro_rules! declare_struct {
    ($(#[$m:meta])* $name:ident { $field:ident: $t:ty }) => {
        #[derive(Display)]
        $(#[$m])*
        struct $name {
            $field: $t,
        }
    };
}

macro_rules! declare_newtype {
    ($name:ident($t:ty)) => {
        /// holds {0:?}
        #[derive(Display)]
        struct $name($t);
    };
    ($(#[$m:meta])* $name:ident($t:ty)) => {
        #[derive(Display)]
        $(#[$m])*
        /// unused second line
        #[ignore_extra_doc_attributes]
        struct $name($t);
    };
}

macro_rules! declare_enum {
    ($(#[$m:meta])* $name:ident { $($(#[$vm:meta])* $variant:ident { $field:ident: $t:ty }),* $(,)? }) => {
        #[derive(Display)]
        $(#[$m])*
        enum $name {
            $($(#[$vm])* $variant { $field: $t }),*
        }
    };
}

macro_rules! declare_with_fragments {
    ($name:ident, $doc:literal, $message:expr, $field:ident: $t:ty) => {
        #[doc = $doc]
        #[derive(Display)]
        struct $name<T> {
            $field: $t,
            _marker: T,
        }

        #[derive(Display)]
        #[proselabel($message)]
        enum Expression {
            #[proselabel($message)]
            Variant,
        }
    };
}

declare_struct! {
    /// wraps {items:?}
    Wrapped { items: Vec<u8> }
}

declare_struct! {
    #[proselabel("attribute {name}")]
    FromAttribute { name: &'static str }
}

declare_newtype! {
    /// a newtype of the macro's caller
    Caller(u16)
}

declare_newtype!(Inside(Option<u8>));

declare_enum! {
    /// the enum
    #[prefix_enum_doc_attributes]
    Shapes {
        /// width {width}
        Wide { width: u32 },
        /// height {height:>3}
        Tall { height: u8 },
    }
}

declare_with_fragments!(FromLiteral, "literal {value}", "expression", value: u8);

macro_rules! declare_borrowing {
    ($lt:lifetime, $unsized:path) => {
        /// borrows {0}
        #[derive(Display)]
        struct Borrowing<$lt>(&$lt u8)
        where
            &$lt u8: Copy;

        /// boxed
        #[derive(Display)]
        struct Boxed<T: ?$unsized>(Box<T>);
    };
}

declare_borrowing!('a, Sized);

#[test]
fn types_declared_by_macro_rules() {
    assert_eq!(Wrapped { items: vec![1, 2] }.to_string(), "wraps [1, 2]");
    assert_eq!(FromAttribute { name: "x" }.to_string(), "attribute x");
    assert_eq!(Caller(1).to_string(), "a newtype of the macro's caller");
    assert_eq!(Inside(Some(2)).to_string(), "holds Some(2)");
    assert_eq!(Shapes::Wide { width: 3 }.to_string(), "the enum: width 3");
    assert_eq!(
        Shapes::Tall { height: 4 }.to_string(),
        "the enum: height   4"
    );
    assert_eq!(
        FromLiteral {
            value: 5,
            _marker: "unused"
        }
        .to_string(),
        "literal 5"
    );
    assert_eq!(Expression::Variant.to_string(), "expression");
    assert_eq!(Borrowing(&6).to_string(), "borrows 6");
    assert_eq!(Boxed::<str>(Box::from("x")).to_string(), "boxed");
}
