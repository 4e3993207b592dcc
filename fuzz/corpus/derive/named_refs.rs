/// Point at {x}, {y:?} and {x:>8.3}
#[derive(Debug, Clone)]
pub struct Point { pub x: f64, y: f64 }
