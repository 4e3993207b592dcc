#[proselabel("a", "b")]
struct B;
