#[doc(hidden)]
struct H;
