use proselabel::Display;

// No message: the derive adds nothing, so the type does not implement Display.
#[derive(Display)]
pub struct Silent<T>(pub T);

fn needs_display<T: core::fmt::Display>() {}

pub fn check() {
    needs_display::<Silent<u8>>();
}
