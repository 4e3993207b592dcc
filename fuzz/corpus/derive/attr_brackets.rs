#[proselabel["x"]]
struct D;
