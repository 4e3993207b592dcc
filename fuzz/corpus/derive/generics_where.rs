/// g {a}
pub struct G<'a, 'b: 'a, T, U: ?Sized, V: Clone + 'a, const N: usize = 3, W = u8>
where
    T: 'a,
    for<'c> &'c V: IntoIterator,
    <T as Iterator>::Item: Copy,
    W:,
{
    a: &'a T, b: &'b U, c: [V; N], w: W,
}
