#[proselabel("by attribute {name} {0}")]
/// ignored
/// also ignored
struct A { name: String }
