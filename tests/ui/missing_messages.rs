use proselabel::Display;

/// the enum's own message does not count
#[derive(Display)]
pub enum NoVariantHasOne {
    A,
    B(u8),
}

#[derive(Display)]
pub enum SecondHasNone {
    /// a
    A,
    #[allow(unused)]
    B { x: u8 },
    C,
}

#[derive(Display)]
#[repr(u8)]
pub enum WithDiscriminant {
    /// a
    A = 1,
    B = 2 + 3,
}
