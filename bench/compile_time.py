#!/usr/bin/env python3
"""What the derive adds to a user's compile time.

Generates a workspace of crates that define the same N types in three forms: with
`#[derive(proselabel::Display)]`; with equivalent hand-written impls; and with the
hand-written impls plus a zero-dependency derive that reads its whole input and
returns nothing (the floor: what the compiler charges for running any derive at all).
Each form is rebuilt several times, interleaved so that drift in the machine's speed
falls on all forms alike, and the medians give the overhead ratio
(derive - hand) / (floor - hand). It also times the cold build of the proselabel crate
from an empty target directory against the floor derive crate's, can read nightly's
`-Ztime-passes` (its `macro_expand_crate` line, which isolates expansion from the rest
of the build), and can compare optimisation levels of the C++ core.

Only the standard library is used; cargo must be on PATH.
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
HELPERS = "ignore_extra_doc_attributes, prefix_enum_doc_attributes, proselabel"
FORMS = ("hand", "floor", "derive")

FLOOR_DERIVE = """\
//! Reads every token of its input, as any derive must, and expands to nothing.
extern crate proc_macro;
use proc_macro::{TokenStream, TokenTree};

#[proc_macro_derive(Display, attributes(%s))]
pub fn derive(input: TokenStream) -> TokenStream {
    let mut count = 0usize;
    let mut work = vec![input];
    while let Some(stream) = work.pop() {
        for tree in stream {
            count += 1;
            if let TokenTree::Group(group) = tree {
                work.push(group.stream());
            }
        }
    }
    // Keeps the walk from being optimised away.
    if count == usize::MAX {
        panic!("unreachable");
    }
    TokenStream::new()
}
""" % HELPERS

FMT_HEAD = "fn fmt(&self, formatter: &mut ::core::fmt::Formatter) -> ::core::fmt::Result"


def type_source(i, form):
    """One type in the given form: its definition, and its impl unless derived."""
    derive = {"derive": "#[derive(proselabel::Display)]\n",
              "floor": "#[derive(floor_derive::Display)]\n",
              "hand": ""}[form]
    helpers = form != "hand"  # the attributes exist only where a derive registers them
    kind = i % 6
    if kind == 0:
        definition = (f"/// Named {i} has {{a}} and {{b:?}}\n{derive}"
                      f"pub struct Named{i} {{ pub a: u32, pub b: String }}\n")
        impl = (f"impl ::core::fmt::Display for Named{i} {{ {FMT_HEAD} {{ "
                f"let Self {{ a, b }} = self; "
                f"write!(formatter, \"Named {i} has {{}} and {{:?}}\", a, b) }} }}\n")
    elif kind == 1:
        definition = (f"/// Tuple {i}: {{0}} then {{1:?}}\n{derive}"
                      f"pub struct Tuple{i}(pub u8, pub Vec<u8>);\n")
        impl = (f"impl ::core::fmt::Display for Tuple{i} {{ {FMT_HEAD} {{ "
                f"let Self(_0, _1) = self; "
                f"write!(formatter, \"Tuple {i}: {{}} then {{:?}}\", _0, _1) }} }}\n")
    elif kind == 2:
        attr = f"#[proselabel(\"Unit {i}\")]\n" if helpers else ""
        definition = f"/// Unit {i}\n{derive}{attr}pub struct Unit{i};\n"
        impl = (f"impl ::core::fmt::Display for Unit{i} {{ {FMT_HEAD} {{ "
                f"let _ = self; write!(formatter, \"Unit {i}\") }} }}\n")
    elif kind == 3:
        definition = (f"{derive}pub enum Mixed{i} {{\n"
                      f"    /// plain {i}\n    Plain,\n"
                      f"    /// tuple {{0}}\n    Tuple(u16),\n"
                      f"    /// named {{x:?}} and {{y}}\n    Named {{ x: i64, y: char }},\n}}\n")
        impl = (f"impl ::core::fmt::Display for Mixed{i} {{ {FMT_HEAD} {{ match self {{ "
                f"Self::Plain => {{ write!(formatter, \"plain {i}\") }}, "
                f"Self::Tuple(_0) => {{ write!(formatter, \"tuple {{}}\", _0) }}, "
                f"Self::Named {{ x, y }} => {{ write!(formatter, \"named {{:?}} and {{}}\", x, y) }}, "
                f"}} }} }}\n")
    elif kind == 4:
        definition = (f"/// Generic {i} around {{inner}} (count {{count}})\n{derive}"
                      f"pub struct Generic{i}<T> {{ pub inner: T, pub count: usize }}\n")
        impl = (f"impl<T> ::core::fmt::Display for Generic{i}<T> where T: ::core::fmt::Display {{ "
                f"{FMT_HEAD} {{ let Self {{ inner, count }} = self; "
                f"write!(formatter, \"Generic {i} around {{}} (count {{}})\", inner, count) }} }}\n")
    else:
        attr = "#[prefix_enum_doc_attributes]\n" if helpers else ""
        definition = (f"/// Outcome {i}\n{derive}{attr}"
                      f"pub enum Outcome{i}<T, E> where E: ::core::fmt::Debug {{\n"
                      f"    /// ok {{0}}\n    Ok(T),\n"
                      f"    /// failed with {{0:?}}\n    Failed(E),\n}}\n")
        prefix = f"write!(formatter, \"Outcome {i}\")?; write!(formatter, \": \")?; "
        impl = (f"impl<T, E> ::core::fmt::Display for Outcome{i}<T, E> "
                f"where E: ::core::fmt::Debug, T: ::core::fmt::Display {{ {FMT_HEAD} {{ match self {{ "
                f"Self::Ok(_0) => {{ {prefix}write!(formatter, \"ok {{}}\", _0) }}, "
                f"Self::Failed(_0) => {{ {prefix}write!(formatter, \"failed with {{:?}}\", _0) }}, "
                f"}} }} }}\n")
    return definition if form == "derive" else definition + impl


def type_values(i):
    """Values of type `i`, as expressions over a crate path `c`, that together reach every
    message of the type."""
    kind = i % 6
    if kind == 0:
        return [f"c::Named{i} {{ a: 7, b: \"bee\".to_string() }}"]
    if kind == 1:
        return [f"c::Tuple{i}(3, vec![1, 2])"]
    if kind == 2:
        return [f"c::Unit{i}"]
    if kind == 3:
        return [f"c::Mixed{i}::Plain", f"c::Mixed{i}::Tuple(5)", f"c::Mixed{i}::Named {{ x: -4, y: 'y' }}"]
    if kind == 4:
        return [f"c::Generic{i} {{ inner: \"in\", count: 2 }}"]
    return [f"c::Outcome{i}::<u8, &str>::Ok(1)", f"c::Outcome{i}::<u8, &str>::Failed(\"no\")"]


def check_source(types):
    lines = ["//! Every value prints the same through the derived and the hand-written impls.",
             "fn main() {", "    let mut checked = 0usize;"]
    for i in range(types):
        for value in type_values(i):
            derived = value.replace("c::", "form_derive::")
            hand = value.replace("c::", "form_hand::")
            lines.append(f"    assert_eq!(format!(\"{{}}\", {derived}), format!(\"{{}}\", {hand}));")
            lines.append("    checked += 1;")
    lines += ["    println!(\"{} values print alike\", checked);", "}"]
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


def generate(work, types, crate):
    write_if_changed(work / "Cargo.toml",
                     "[workspace]\nresolver = \"2\"\n"
                     "members = [\"floor_derive\", \"form_hand\", \"form_floor\", \"form_derive\", "
                     "\"check_equal\"]\n")
    write_if_changed(work / "floor_derive" / "Cargo.toml",
                     "[package]\nname = \"floor_derive\"\nversion = \"0.0.0\"\nedition = \"2018\"\n"
                     "publish = false\n\n[lib]\nproc-macro = true\n")
    write_if_changed(work / "floor_derive" / "src" / "lib.rs", FLOOR_DERIVE)
    deps = {"hand": "",
            "floor": "floor_derive = { path = \"../floor_derive\" }\n",
            "derive": "proselabel = { path = %s }\n" % _toml_string(str(crate))}
    for form in FORMS:
        crate = work / f"form_{form}"
        write_if_changed(crate / "Cargo.toml",
                         f"[package]\nname = \"form_{form}\"\nversion = \"0.0.0\"\nedition = \"2018\"\n"
                         f"publish = false\n\n[dependencies]\n{deps[form]}")
        body = "".join(type_source(i, form) for i in range(types))
        write_if_changed(crate / "src" / "lib.rs", f"//! {types} types, {form} form.\n" + body)
    write_if_changed(work / "check_equal" / "Cargo.toml",
                     "[package]\nname = \"check_equal\"\nversion = \"0.0.0\"\nedition = \"2018\"\n"
                     "publish = false\n\n[dependencies]\nform_hand = { path = \"../form_hand\" }\n"
                     "form_derive = { path = \"../form_derive\" }\n")
    write_if_changed(work / "check_equal" / "src" / "main.rs", check_source(types))


def snapshot(work):
    """Copies the crate's sources into the work directory, so that edits made to the tree
    while measuring cannot trigger a rebuild of the C++ core in the middle of a run."""
    target = work / "proselabel"
    files = [REPO / "Cargo.toml", REPO / "build.rs"] + sorted(
        p for p in (REPO / "src").rglob("*") if p.is_file() and p.suffix in (".rs", ".cpp", ".hpp"))
    for path in files:
        copy = target / path.relative_to(REPO)
        copy.parent.mkdir(parents=True, exist_ok=True)
        data = path.read_bytes()
        if not copy.exists() or copy.read_bytes() != data:
            copy.write_bytes(data)
    return target


def _toml_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Cargo:
    def __init__(self, args, work):
        self.cargo = args.cargo
        self.work = work
        self.profile = ["--release"] if args.release else []
        self.env = dict(os.environ)
        if args.cxxflags is not None:
            self.env["CXXFLAGS"] = args.cxxflags

    def run(self, target_dir, cargo_args, toolchain=None, rustc_args=None):
        command = [self.cargo] + ([f"+{toolchain}"] if toolchain else []) + cargo_args + self.profile
        if rustc_args:
            command += ["--"] + rustc_args
        full_env = dict(self.env, CARGO_TARGET_DIR=str(target_dir))
        start = time.perf_counter()
        done = subprocess.run(command, cwd=self.work, env=full_env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.stderr.write(done.stderr)
            raise SystemExit(f"failed: {' '.join(command)}")
        return elapsed, done.stderr


def touch(path):
    now = time.time()
    os.utime(path, (now, now))


def interleaved(rounds, names):
    """Each round visits every name, the starting one moving along each time."""
    for r in range(rounds):
        for k in range(len(names)):
            yield names[(r + k) % len(names)]


def rebuilds(cargo, work, target, runs, toolchain=None, extra=None):
    def build(form):
        touch(work / f"form_{form}" / "src" / "lib.rs")
        if extra is None:
            elapsed, _ = cargo.run(target, ["build", "-q", "-p", f"form_{form}"], toolchain)
            return elapsed
        _, stderr = cargo.run(target, ["rustc", "-q", "-p", f"form_{form}"], toolchain, extra)
        return macro_expand_seconds(stderr)

    for form in FORMS:  # warm-up: dependencies and incremental caches in place, untimed
        build(form)
    times = {form: [] for form in FORMS}
    for form in interleaved(runs, FORMS):
        times[form].append(build(form))
    return times


def macro_expand_seconds(stderr):
    for line in stderr.splitlines():
        if line.strip().endswith("macro_expand_crate") and "time:" in line:
            return float(line.split("time:")[1].split(";")[0])
    raise SystemExit("no macro_expand_crate line in -Ztime-passes output")


def cold_builds(cargo, work, runs, toolchain=None):
    times = {"proselabel": [], "floor_derive": []}
    for crate in interleaved(runs, list(times)):
        target = work / "target-cold"
        shutil.rmtree(target, ignore_errors=True)
        elapsed, _ = cargo.run(target, ["build", "-q", "-p", crate], toolchain)
        times[crate].append(elapsed)
    shutil.rmtree(work / "target-cold", ignore_errors=True)
    return times


def ratio(derive, hand, floor):
    return (derive - hand) / (floor - hand) if floor != hand else float("inf")


def report_rebuilds(title, times, unit="s"):
    med = {form: statistics.median(v) for form, v in times.items()}
    print(title)
    for form in FORMS:
        runs = ", ".join(f"{t:.3f}" for t in times[form])
        print(f"  {form:<7} median {med[form]:8.3f} {unit}   runs: {runs}")
    print(f"  overhead (derive - hand) / (floor - hand) = "
          f"({med['derive']:.3f} - {med['hand']:.3f}) / ({med['floor']:.3f} - {med['hand']:.3f}) = "
          f"{ratio(med['derive'], med['hand'], med['floor']):.2f}   (target <= 3)")
    return med


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--types", type=int, default=2000, help="types per crate (default 2000)")
    parser.add_argument("--runs", type=int, default=5, help="rebuilds per form (default 5)")
    parser.add_argument("--cold-runs", type=int, default=3, help="cold builds per crate (default 3)")
    parser.add_argument("--work", type=pathlib.Path, default=REPO / "target-compile-time",
                        help="where the generated crates and their target directories go")
    parser.add_argument("--cargo", default="cargo")
    parser.add_argument("--release", action="store_true", help="build with the release profile")
    parser.add_argument("--cxxflags", help="CXXFLAGS for the C++ core (e.g. -O1)")
    parser.add_argument("--nightly", metavar="TOOLCHAIN", nargs="?", const="nightly",
                        help="also read -Ztime-passes from this toolchain (default nightly)")
    parser.add_argument("--live", action="store_true",
                        help="build the working tree itself rather than a snapshot of it")
    parser.add_argument("--check", action="store_true",
                        help="first check that derived and hand-written impls print alike")
    parser.add_argument("--skip-rebuild", action="store_true")
    parser.add_argument("--skip-cold", action="store_true")
    args = parser.parse_args()

    work = args.work.resolve()
    generate(work, args.types, REPO if args.live else snapshot(work))
    cargo = Cargo(args, work)
    print(f"types: {args.types}, rebuilds per form: {args.runs} (interleaved), "
          f"profile: {'release' if args.release else 'dev'}, "
          f"CXXFLAGS: {args.cxxflags if args.cxxflags is not None else '(unset)'}")

    if args.check:
        cargo.run(work / "target", ["build", "-q", "-p", "check_equal"])
        done = subprocess.run([str(work / "target" / ("release" if args.release else "debug") / "check_equal")],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.stderr.write(done.stderr)
            raise SystemExit("derived and hand-written impls print differently")
        print(done.stdout.strip())
    if not args.skip_rebuild:
        times = rebuilds(cargo, work, work / "target", args.runs)
        report_rebuilds("rebuild of the crate, wall clock:", times)
    if args.nightly:
        times = rebuilds(cargo, work, work / f"target-{args.nightly}", args.runs,
                         toolchain=args.nightly, extra=["-Ztime-passes"])
        report_rebuilds(f"macro_expand_crate from -Ztime-passes ({args.nightly}):", times)
    if not args.skip_cold:
        cold = cold_builds(cargo, work, args.cold_runs)
        med = {crate: statistics.median(v) for crate, v in cold.items()}
        print("cold build from an empty target directory, wall clock:")
        for crate, v in cold.items():
            print(f"  {crate:<12} median {med[crate]:8.3f} s   runs: {', '.join(f'{t:.3f}' for t in v)}")
        print(f"  ratio proselabel / floor_derive = {med['proselabel'] / med['floor_derive']:.2f}"
              f"   (target <= 3)")


if __name__ == "__main__":
    main()
