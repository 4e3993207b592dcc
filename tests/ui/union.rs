use proselabel::Display;

/// a union
#[derive(Display)]
pub union Documented {
    pub a: u32,
    pub b: f32,
}

#[derive(Display)]
pub union Plain {
    pub a: u32,
}
