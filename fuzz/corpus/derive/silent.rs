struct Silent<T> { inner: T }
