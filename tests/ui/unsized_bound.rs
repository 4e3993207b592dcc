use proselabel::Display;

// `?Sized` is a trait bound, so no Display bound is added and `{0}` cannot print.
/// boxed {0}
#[derive(Display)]
pub struct Boxed<T: ?Sized>(pub Box<T>);
