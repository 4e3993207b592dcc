/// open { brace and {x} and {
struct U { x: u8 }
