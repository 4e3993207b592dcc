#[proselabel(42)]
struct C;
