/// ends with {x
struct V { x: u8 }
