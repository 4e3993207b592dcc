#!/usr/bin/env python3
"""What the derive adds to a user's compile time, next to its references.

Generates a workspace of crates that define the same N types in five forms, each type
with `#[derive(Debug)]` as well:

  hand        hand-written Display impls (the baseline)
  floor       the hand-written impls plus a zero-dependency derive that reads its whole
              input and returns nothing: what the compiler charges for running any derive
  replay      a zero-dependency derive that walks its input, finds the type's name and
              returns that type's hand-written impl from a generated table, parsed with
              `TokenStream::from_str`: what the compiler charges for taking in the
              expected expansion at all
  thiserror   `#[derive(thiserror::Error)]` with `#[error("...")]` (syn, quote and
              proc-macro2, from Debian's cargo registry used offline as a directory
              source); it writes an `impl std::error::Error` besides Display
  proselabel  `#[derive(proselabel::Display)]`

Each form is rebuilt several times, interleaved so that drift in the machine's speed
falls on all forms alike; medians are reported. With --nightly, nightly's
`-Ztime-passes` gives `macro_expand_crate`, which isolates expansion from the rest of
the build; the expansion overhead of a form is its time minus hand's. The cold build
of a crate with one derived type, from an empty target directory, is timed on the wall
clock and in CPU time (user + sys of the whole cargo process tree) for proselabel,
thiserror and floor. Each C++ source that build.rs lists is also compiled alone with
the command build.rs runs in a cold dev build (logged from one such build), to show
which file bounds the cold build. With --instructions, callgrind counts the
instructions the compiler runs inside macro expansion in one rebuild of each form, a
figure that does not move with the machine's load as times do.

Only the standard library is used; cargo must be on PATH (and a nightly toolchain for
--nightly, valgrind for --instructions, and `apt-get install librust-thiserror-dev` for
the thiserror form).
"""

import argparse
import hashlib
import json
import os
import pathlib
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
HELPERS = "ignore_extra_doc_attributes, prefix_enum_doc_attributes, proselabel"
FORMS = ("hand", "floor", "replay", "thiserror", "proselabel")
DERIVED = ("floor", "replay", "thiserror", "proselabel")
COLD = ("proselabel", "thiserror", "floor")
DEFAULT_REGISTRY = pathlib.Path("/usr/share/cargo/registry")

# What a derive path names in each form ("" for none).
DERIVE_PATH = {"hand": "", "floor": "floor_derive::Display", "replay": "replay_derive::Display",
               "thiserror": "thiserror::Error", "proselabel": "proselabel::Display"}

# The walk over every input token that the floor and replay derives both make, as any
# derive must; the check on the count keeps it from being optimised away.
WALK_INPUT = """\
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
    if count == usize::MAX {
        panic!("unreachable");
    }
"""

FLOOR_DERIVE = """\
//! Reads every token of its input, as any derive must, and expands to nothing.
extern crate proc_macro;
use proc_macro::{TokenStream, TokenTree};

#[proc_macro_derive(Display, attributes(%(helpers)s))]
pub fn derive(input: TokenStream) -> TokenStream {
%(walk)s    TokenStream::new()
}
""" % {"helpers": HELPERS, "walk": WALK_INPUT}

REPLAY_DERIVE = """\
//! Reads every token of its input, finds the type's name, and returns the hand-written
//! impl of that type, parsed from text.
extern crate proc_macro;
use proc_macro::{TokenStream, TokenTree};
use std::str::FromStr;

mod table;

#[proc_macro_derive(Display, attributes(%(helpers)s))]
pub fn derive(input: TokenStream) -> TokenStream {
    let mut name = None;
    let mut after_keyword = false;
    for tree in input.clone() {
        if let TokenTree::Ident(ident) = &tree {
            let text = ident.to_string();
            if after_keyword && name.is_none() {
                name = Some(text);
                break;
            }
            after_keyword = text == "struct" || text == "enum" || text == "union";
        }
    }
%(walk)s    let name = name.expect("replay_derive: no type name in the input");
    let index = table::TABLE
        .binary_search_by(|(key, _)| (*key).cmp(name.as_str()))
        .unwrap_or_else(|_| panic!("replay_derive: no impl for {}", name));
    TokenStream::from_str(table::TABLE[index].1).expect("replay_derive: the impl does not lex")
}
""" % {"helpers": HELPERS, "walk": WALK_INPUT}

FMT_HEAD = "fn fmt(&self, formatter: &mut ::core::fmt::Formatter) -> ::core::fmt::Result"


def type_parts(i):
    """Type `i` as (name, doc-form definition, thiserror-form definition, impl). The
    definitions have a `{derive}` slot for the derive attribute and a `{helper}` slot
    where the proselabel form puts a helper attribute."""
    kind = i % 6
    if kind == 0:
        name = f"Named{i}"
        doc = (f"/// Named {i} has {{a}} and {{b:?}}\n{{derive}}"
               f"pub struct {name} {{ pub a: u32, pub b: String }}\n")
        error = (f"/// Named {i} has {{a}} and {{b:?}}\n{{derive}}#[error(\"Named {i} has {{a}} and {{b:?}}\")]\n"
                 f"pub struct {name} {{ pub a: u32, pub b: String }}\n")
        impl = (f"impl ::core::fmt::Display for {name} {{ {FMT_HEAD} {{ "
                f"let Self {{ a, b }} = self; "
                f"write!(formatter, \"Named {i} has {{}} and {{:?}}\", a, b) }} }}\n")
    elif kind == 1:
        name = f"Tuple{i}"
        doc = (f"/// Tuple {i}: {{0}} then {{1:?}}\n{{derive}}"
               f"pub struct {name}(pub u8, pub Vec<u8>);\n")
        error = (f"/// Tuple {i}: {{0}} then {{1:?}}\n{{derive}}#[error(\"Tuple {i}: {{0}} then {{1:?}}\")]\n"
                 f"pub struct {name}(pub u8, pub Vec<u8>);\n")
        impl = (f"impl ::core::fmt::Display for {name} {{ {FMT_HEAD} {{ "
                f"let Self(_0, _1) = self; "
                f"write!(formatter, \"Tuple {i}: {{}} then {{:?}}\", _0, _1) }} }}\n")
    elif kind == 2:
        name = f"Unit{i}"
        doc = f"/// Unit {i}\n{{derive}}{{helper:proselabel(\"Unit {i}\")}}pub struct {name};\n"
        error = f"/// Unit {i}\n{{derive}}#[error(\"Unit {i}\")]\npub struct {name};\n"
        impl = (f"impl ::core::fmt::Display for {name} {{ {FMT_HEAD} {{ "
                f"let _ = self; write!(formatter, \"Unit {i}\") }} }}\n")
    elif kind == 3:
        name = f"Mixed{i}"
        doc = (f"{{derive}}pub enum {name} {{\n"
               f"    /// plain {i}\n    Plain,\n"
               f"    /// tuple {{0}}\n    Tuple(u16),\n"
               f"    /// named {{x:?}} and {{y}}\n    Named {{ x: i64, y: char }},\n}}\n")
        error = (f"{{derive}}pub enum {name} {{\n"
                 f"    /// plain {i}\n    #[error(\"plain {i}\")]\n    Plain,\n"
                 f"    /// tuple {{0}}\n    #[error(\"tuple {{0}}\")]\n    Tuple(u16),\n"
                 f"    /// named {{x:?}} and {{y}}\n    #[error(\"named {{x:?}} and {{y}}\")]\n"
                 f"    Named {{ x: i64, y: char }},\n}}\n")
        impl = (f"impl ::core::fmt::Display for {name} {{ {FMT_HEAD} {{ match self {{ "
                f"Self::Plain => {{ write!(formatter, \"plain {i}\") }}, "
                f"Self::Tuple(_0) => {{ write!(formatter, \"tuple {{}}\", _0) }}, "
                f"Self::Named {{ x, y }} => {{ write!(formatter, \"named {{:?}} and {{}}\", x, y) }}, "
                f"}} }} }}\n")
    elif kind == 4:
        name = f"Generic{i}"
        doc = (f"/// Generic {i} around {{inner}} (count {{count}})\n{{derive}}"
               f"pub struct {name}<T> {{ pub inner: T, pub count: usize }}\n")
        error = (f"/// Generic {i} around {{inner}} (count {{count}})\n{{derive}}"
                 f"#[error(\"Generic {i} around {{inner}} (count {{count}})\")]\n"
                 f"pub struct {name}<T> {{ pub inner: T, pub count: usize }}\n")
        impl = (f"impl<T> ::core::fmt::Display for {name}<T> where T: ::core::fmt::Display {{ "
                f"{FMT_HEAD} {{ let Self {{ inner, count }} = self; "
                f"write!(formatter, \"Generic {i} around {{}} (count {{}})\", inner, count) }} }}\n")
    else:
        name = f"Outcome{i}"
        doc = (f"/// Outcome {i}\n{{derive}}{{helper:prefix_enum_doc_attributes}}"
               f"pub enum {name}<T, E> where E: ::core::fmt::Debug {{\n"
               f"    /// ok {{0}}\n    Ok(T),\n"
               f"    /// failed with {{0:?}}\n    Failed(E),\n}}\n")
        # thiserror has no enum prefix: each variant's message carries it.
        error = (f"/// Outcome {i}\n{{derive}}"
                 f"pub enum {name}<T, E> where E: ::core::fmt::Debug {{\n"
                 f"    /// ok {{0}}\n    #[error(\"Outcome {i}: ok {{0}}\")]\n    Ok(T),\n"
                 f"    /// failed with {{0:?}}\n    #[error(\"Outcome {i}: failed with {{0:?}}\")]\n"
                 f"    Failed(E),\n}}\n")
        prefix = f"write!(formatter, \"Outcome {i}\")?; write!(formatter, \": \")?; "
        impl = (f"impl<T, E> ::core::fmt::Display for {name}<T, E> "
                f"where E: ::core::fmt::Debug, T: ::core::fmt::Display {{ {FMT_HEAD} {{ match self {{ "
                f"Self::Ok(_0) => {{ {prefix}write!(formatter, \"ok {{}}\", _0) }}, "
                f"Self::Failed(_0) => {{ {prefix}write!(formatter, \"failed with {{:?}}\", _0) }}, "
                f"}} }} }}\n")
    return name, doc, error, impl


def fill(template, form):
    path = DERIVE_PATH[form]
    derive = f"#[derive(Debug, {path})]\n" if path else "#[derive(Debug)]\n"
    # Helper attributes exist only where a derive registers them.
    helpers = form in ("floor", "replay", "proselabel")
    text = template.replace("{derive}", derive)
    return re.sub(r"\{helper:(.*?)\}", lambda m: f"#[{m.group(1)}]\n" if helpers else "", text)


def type_source(i, form):
    """One type in the given form: its definition, and its impl where written by hand."""
    _, doc, error, impl = type_parts(i)
    if form == "thiserror":
        return fill(error, form)
    definition = fill(doc, form)
    return definition + impl if form in ("hand", "floor") else definition


def replay_table(types):
    rows = sorted((name, impl) for name, _, _, impl in map(type_parts, range(types)))
    lines = [f"//! The hand-written impl of each of the {types} types, by name, sorted.",
             f"pub static TABLE: [(&str, &str); {len(rows)}] = ["]
    for name, impl in rows:
        assert '"##' not in impl
        lines.append(f"    (\"{name}\", r##\"{impl.strip()}\"##),")
    return "\n".join(lines + ["];"]) + "\n"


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


CHECKED = ("proselabel", "thiserror", "replay")


def check_source(types):
    lines = ["//! Every value prints through each derived form as through the hand-written impls.",
             "fn main() {", "    let mut checked = 0usize;"]
    for i in range(types):
        for value in type_values(i):
            hand = value.replace("c::", "form_hand::")
            for form in CHECKED:
                other = value.replace("c::", f"form_{form}::")
                lines.append(f"    assert_eq!(format!(\"{{}}\", {other}), format!(\"{{}}\", {hand}), "
                             f"\"{form}\");")
            lines.append("    checked += 1;")
    lines += [f"    println!(\"{{}} values print alike in hand, {', '.join(CHECKED)}\", checked);", "}"]
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


def package(name, deps, proc_macro=False):
    text = (f"[package]\nname = \"{name}\"\nversion = \"0.0.0\"\nedition = \"2018\"\n"
            "publish = false\n\n")
    if proc_macro:
        text += "[lib]\nproc-macro = true\n\n"
    return text + "[dependencies]\n" + "".join(deps)


def generate(work, types, crate, registry):
    cold = [f"cold_{arm}" for arm in COLD]
    members = ["floor_derive", "replay_derive"] + [f"form_{f}" for f in FORMS] + cold + ["check_equal"]
    write_if_changed(work / "Cargo.toml",
                     "[workspace]\nresolver = \"2\"\nmembers = [%s]\n"
                     % ", ".join(f"\"{m}\"" for m in members))
    # thiserror and syn come from Debian's registry directory, never from the network;
    # the cold arm takes proselabel from a registry beside them, as a user does (cargo
    # compiles a registry dependency without incremental state, a path one with it).
    local = work / "registry"
    local.mkdir(parents=True, exist_ok=True)
    for entry in registry.iterdir():
        link = local / entry.name
        if not link.is_symlink():
            link.symlink_to(entry)
    version = re.search(r'^version = "([^"]+)"', (crate / "Cargo.toml").read_text(), re.M).group(1)
    # --live builds the working tree, which gets no registry file: its cold arm keeps the
    # path dependency.
    from_registry = crate != REPO
    if from_registry:
        link = local / f"proselabel-{version}"
        if not link.is_symlink():
            link.symlink_to(crate)
        # A directory source checks the files listed here (none) and records the
        # package's checksum in the lockfile, so it stays the same across snapshots.
        write_if_changed(crate / ".cargo-checksum.json",
                         '{"package":"%s","files":{}}' % hashlib.sha256(version.encode()).hexdigest())
    write_if_changed(work / ".cargo" / "config.toml",
                     "[source.crates-io]\nreplace-with = \"local\"\n\n"
                     f"[source.local]\ndirectory = {_toml_string(str(local))}\n\n"
                     "[net]\noffline = true\n")
    write_if_changed(work / "floor_derive" / "Cargo.toml", package("floor_derive", [], True))
    write_if_changed(work / "floor_derive" / "src" / "lib.rs", FLOOR_DERIVE)
    write_if_changed(work / "replay_derive" / "Cargo.toml", package("replay_derive", [], True))
    write_if_changed(work / "replay_derive" / "src" / "lib.rs", REPLAY_DERIVE)
    write_if_changed(work / "replay_derive" / "src" / "table.rs", replay_table(types))
    deps = {"hand": [],
            "floor": ["floor_derive = { path = \"../floor_derive\" }\n"],
            "replay": ["replay_derive = { path = \"../replay_derive\" }\n"],
            "thiserror": ["thiserror = \"1.0\"\n"],
            "proselabel": ["proselabel = { path = %s }\n" % _toml_string(str(crate))]}
    for form in FORMS:
        write_if_changed(work / f"form_{form}" / "Cargo.toml", package(f"form_{form}", deps[form]))
        body = "".join(type_source(i, form) for i in range(types))
        write_if_changed(work / f"form_{form}" / "src" / "lib.rs",
                         f"//! {types} types, {form} form.\n" + body)
    cold_deps = dict(deps, proselabel=[f"proselabel = \"={version}\"\n"]) if from_registry else deps
    for arm in COLD:
        write_if_changed(work / f"cold_{arm}" / "Cargo.toml", package(f"cold_{arm}", cold_deps[arm]))
        write_if_changed(work / f"cold_{arm}" / "src" / "lib.rs",
                         f"//! One type, {arm} form.\n" + type_source(0, arm))
    write_if_changed(work / "check_equal" / "Cargo.toml",
                     package("check_equal", [f"form_{f} = {{ path = \"../form_{f}\" }}\n"
                                             for f in ("hand",) + CHECKED]))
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
    # Files gone from the tree must not linger in the snapshot.
    for copy in list(target.rglob("*")):
        if copy.name == ".cargo-checksum.json":  # written for the registry copy
            continue
        if copy.is_file() and not (REPO / copy.relative_to(target)).exists():
            copy.unlink()
    return target


def _toml_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(command, **kwargs):
    """Runs a command to its end; returns (wall, cpu, process). CPU counts every process
    of the tree that was waited for, which cargo, rustc and the C++ driver all do."""
    cpu0 = children_cpu()
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)
    wall = time.perf_counter() - start
    return wall, children_cpu() - cpu0, done


class Cargo:
    def __init__(self, args, work):
        self.cargo = args.cargo
        self.work = work
        self.profile = ["--release"] if args.release else []
        self.env = dict(os.environ, CARGO_NET_OFFLINE="true")
        if args.cxxflags is not None:
            self.env["CXXFLAGS"] = args.cxxflags

    def run(self, target_dir, cargo_args, toolchain=None, rustc_args=None, wrapper=()):
        """Runs cargo, under `wrapper` (a command prefix) if given; returns (wall, cpu,
        stderr) and stops the script if cargo fails."""
        command = list(wrapper) + [self.cargo] + ([f"+{toolchain}"] if toolchain else [])
        command += cargo_args + self.profile
        if rustc_args:
            command += ["--"] + rustc_args
        env = dict(self.env, CARGO_TARGET_DIR=str(target_dir))
        if toolchain:
            # proc-macro2 1.0.47 turns on a nightly feature that newer nightlies removed;
            # an empty allow-list makes its build script leave it off.
            env["RUSTFLAGS"] = (env.get("RUSTFLAGS", "") + " -Zallow-features=").strip()
        wall, cpu, done = timed(command, cwd=self.work, env=env)
        if done.returncode != 0:
            sys.stderr.write(done.stderr)
            raise SystemExit(f"failed: {' '.join(command)}")
        return wall, cpu, done.stderr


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
            elapsed, _, _ = cargo.run(target, ["build", "-q", "-p", f"form_{form}"], toolchain)
            return elapsed
        _, _, stderr = cargo.run(target, ["rustc", "-q", "-p", f"form_{form}"], toolchain, extra)
        return macro_expand_seconds(stderr)

    for form in FORMS:  # warm-up: dependencies and incremental caches in place, untimed
        build(form)
    times = {form: [] for form in FORMS}
    for form in interleaved(runs, FORMS):
        times[form].append(build(form))
    return times


# Counts only inside the compiler's expansion of the crate, in every process cargo starts.
CALLGRIND_EXPANSION = ("valgrind", "--tool=callgrind", "--trace-children=yes",
                       "--toggle-collect=*MacroExpander*fully_expand_fragment*",
                       "--callgrind-out-file=/dev/null")


def expansion_instructions(cargo, work, target, toolchain=None):
    """Instructions the compiler runs inside macro expansion (callgrind, counting only
    within `fully_expand_fragment`) for one rebuild of each form: unlike times, these do
    not scatter with the machine's load."""
    counts = {}
    for form in FORMS:
        cargo.run(target, ["build", "-q", "-p", f"form_{form}"], toolchain)  # dependencies in place
        touch(work / f"form_{form}" / "src" / "lib.rs")
        _, _, stderr = cargo.run(target, ["build", "-q", "-p", f"form_{form}"], toolchain,
                                 wrapper=CALLGRIND_EXPANSION)
        counts[form] = sum(int(line.split("Collected :")[1].strip())
                           for line in stderr.splitlines() if "Collected :" in line)
    return counts


def macro_expand_seconds(stderr):
    for line in stderr.splitlines():
        if line.strip().endswith("macro_expand_crate") and "time:" in line:
            return float(line.split("time:")[1].split(";")[0])
    raise SystemExit("no macro_expand_crate line in -Ztime-passes output")


def cold_builds(cargo, work, runs):
    wall = {arm: [] for arm in COLD}
    cpu = {arm: [] for arm in COLD}
    target = work / "target-cold"
    for arm in interleaved(runs, list(COLD)):
        shutil.rmtree(target, ignore_errors=True)
        w, c, _ = cargo.run(target, ["build", "-q", "-p", f"cold_{arm}"])
        wall[arm].append(w)
        cpu[arm].append(c)
    shutil.rmtree(target, ignore_errors=True)
    return wall, cpu


def cxx_sources(crate):
    """The translation units build.rs compiles (its UNITS list), then the sources each
    unit includes, which are timed alone too so that the report shows where time goes."""
    text = (crate / "build.rs").read_text()
    block = re.search(r"const UNITS: &\[&str\] = &\[(.*?)\];", text, re.S)
    if not block:
        raise SystemExit("no UNITS list in build.rs")
    units = re.findall(r'"([^"]+\.cpp)"', block.group(1))
    sources = []
    for unit in units:
        for included in re.findall(r'^#include "([^"]+\.cpp)"', (crate / unit).read_text(), re.M):
            sources.append("src/" + included)
    return units + sources


# Runs the compiler it wraps, after logging the command as one JSON line.
CXX_LOGGER = """\
import json, os, sys
with open(os.environ["PROSELABEL_CXX_LOG"], "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\\n")
os.execvp(sys.argv[1], sys.argv[1:])
"""


def dev_commands(cargo, work, crate):
    """The compiler command of each unit as build.rs runs it in a cold dev build of the
    cold_proselabel crate (flags depend on what cargo passes: DEBUG is false for a
    proc-macro's build script on current cargo, true on older ones), keyed by the unit's
    path relative to the crate."""
    logger = work / "cxx_logger.py"
    log = work / "cxx_commands.jsonl"
    write_if_changed(logger, CXX_LOGGER)
    if log.exists():
        log.unlink()
    target = work / "target-flags"
    shutil.rmtree(target, ignore_errors=True)
    saved = dict(cargo.env)
    cargo.env["CXX"] = f"{sys.executable} {logger} {os.environ.get('CXX', 'c++')}"
    cargo.env["PROSELABEL_CXX_LOG"] = str(log)
    try:
        cargo.run(target, ["build", "-q", "-p", "cold_proselabel"])
    finally:
        cargo.env = saved
        shutil.rmtree(target, ignore_errors=True)
    commands = {}
    for line in log.read_text().splitlines():
        argv = json.loads(line)
        # The cold arm builds the registry's link to the snapshot.
        source = pathlib.Path(argv[argv.index("-c") + 1]).resolve()
        if crate.resolve() in source.parents:
            commands[str(source.relative_to(crate.resolve()))] = argv
    return commands


def cxx_compiles(cargo, work, crate, runs):
    """Each unit and source alone, with the command build.rs ran for its unit in a cold
    dev build."""
    commands = dev_commands(cargo, work, crate)
    sources = cxx_sources(crate)
    units = [s for s in sources if s.startswith("src/build/")]
    missing = [u for u in units if u not in commands]
    if missing:
        raise SystemExit(f"build.rs did not compile {', '.join(missing)} in the dev build")
    # A source alone takes its unit's command; the flags are the same for all units.
    template = commands[units[0]]
    wall = {s: [] for s in sources}
    cpu = {s: [] for s in sources}
    with tempfile.TemporaryDirectory() as out:
        for source in interleaved(runs, sources):
            command = list(commands.get(source, template))
            command[command.index("-c") + 1] = str(crate / source)
            command[command.index("-o") + 1] = os.path.join(out, "x.o")
            w, c, done = timed(command)
            if done.returncode != 0:
                sys.stderr.write(done.stderr)
                raise SystemExit(f"failed: {' '.join(command)}")
            wall[source].append(w)
            cpu[source].append(c)
    flags = template[:template.index("-c")]
    return flags, wall, cpu


def med(values):
    return statistics.median(values)


def runs_text(values):
    return ", ".join(f"{t:.3f}" for t in values)


def report_rebuilds(title, times):
    m = {form: med(v) for form, v in times.items()}
    print(title)
    for form in FORMS:
        extra = f"  (- hand {m[form] - m['hand']:+.3f})" if form != "hand" else " " * 18
        print(f"  {form:<10} median {m[form]:8.3f} s{extra}   runs: {runs_text(times[form])}")
    return m


def ratio_line(label, top, bottom, target):
    value = top / bottom if bottom else float("inf")
    print(f"  {label:<44} {top:8.3f} / {bottom:8.3f} = {value:6.2f}   (target <= {target})")


def report_overheads(m):
    over = {form: m[form] - m["hand"] for form in DERIVED}
    ratio_line("proselabel / replay     (overhead over hand)", over["proselabel"], over["replay"], 1.25)
    ratio_line("proselabel / thiserror  (overhead over hand)", over["proselabel"], over["thiserror"], 0.35)
    ratio_line("proselabel / floor      (overhead over hand)", over["proselabel"], over["floor"], 3)


def check_nightly(toolchain):
    try:
        listed = subprocess.run(["rustup", "toolchain", "list"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True).stdout
    except FileNotFoundError:
        raise SystemExit("--nightly needs rustup to find the toolchain")
    names = [line.split()[0] for line in listed.splitlines() if line.strip()]
    if not any(n == toolchain or n.startswith(toolchain + "-") for n in names):
        raise SystemExit(f"no toolchain {toolchain!r} in `rustup toolchain list` "
                         f"({', '.join(names) or 'none'}); install it or drop --nightly")


def check_registry(registry):
    if not any(p.name.startswith("thiserror-1.") for p in registry.glob("thiserror-*")):
        raise SystemExit(f"no thiserror 1.x in {registry}; "
                         "run `apt-get install librust-thiserror-dev` or pass --registry")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     epilog=__doc__.split("\n\n", 1)[1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--types", type=int, default=2000, help="types per crate (default 2000)")
    parser.add_argument("--runs", type=int, default=5, help="rebuilds per form (default 5)")
    parser.add_argument("--cold-runs", type=int, default=3, help="cold builds per arm (default 3)")
    parser.add_argument("--cxx-runs", type=int, default=3,
                        help="compiles of each C++ source (default 3)")
    parser.add_argument("--work", type=pathlib.Path, default=REPO / "target-compile-time",
                        help="where the generated crates and their target directories go")
    parser.add_argument("--cargo", default="cargo")
    parser.add_argument("--registry", type=pathlib.Path, default=DEFAULT_REGISTRY,
                        help=f"directory source holding thiserror 1.x and syn (default {DEFAULT_REGISTRY})")
    parser.add_argument("--release", action="store_true", help="build with the release profile")
    parser.add_argument("--cxxflags", help="CXXFLAGS for the C++ core (e.g. -O1)")
    parser.add_argument("--nightly", metavar="TOOLCHAIN", nargs="?", const="nightly",
                        help="also read -Ztime-passes from this toolchain (default nightly)")
    parser.add_argument("--live", action="store_true",
                        help="build the working tree itself rather than a snapshot of it")
    parser.add_argument("--check", action="store_true",
                        help="first check that every derived form prints as the hand-written impls")
    parser.add_argument("--instructions", action="store_true",
                        help="also count the instructions of macro expansion under callgrind "
                             "(with --nightly's toolchain if given)")
    parser.add_argument("--skip-rebuild", action="store_true", help="no wall-clock rebuilds")
    parser.add_argument("--skip-cold", action="store_true", help="no cold builds")
    parser.add_argument("--skip-cxx", action="store_true", help="no per-file C++ compiles")
    args = parser.parse_args()

    check_registry(args.registry)
    if args.nightly:
        check_nightly(args.nightly)
    work = args.work.resolve()
    crate = REPO if args.live else snapshot(work)
    generate(work, args.types, crate, args.registry.resolve())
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
            raise SystemExit("a derived form prints differently from the hand-written impls")
        print(done.stdout.strip())
    if not args.skip_rebuild:
        times = rebuilds(cargo, work, work / "target", args.runs)
        report_overheads(report_rebuilds("rebuild of the crate, wall clock:", times))
    if args.nightly:
        times = rebuilds(cargo, work, work / f"target-{args.nightly}", args.runs,
                         toolchain=args.nightly, extra=["-Ztime-passes"])
        m = report_rebuilds(f"macro_expand_crate from -Ztime-passes ({args.nightly}); "
                            "expansion overhead is the form minus hand:", times)
        report_overheads(m)
    if args.instructions:
        toolchain = args.nightly
        counts = expansion_instructions(cargo, work, work / f"target-{toolchain or 'stable'}-callgrind",
                                        toolchain)
        print("instructions inside macro expansion (callgrind), one rebuild each:")
        for form in FORMS:
            extra = f"  (- hand {(counts[form] - counts['hand']) / 1e6:+10.1f} M)" if form != "hand" else ""
            print(f"  {form:<10} {counts[form] / 1e6:10.1f} M{extra}")
        report_overheads({form: counts[form] / 1e6 for form in FORMS})
    if not args.skip_cold:
        wall, cpu = cold_builds(cargo, work, args.cold_runs)
        print("cold build of a crate with one derived type, empty target directory:")
        for arm in COLD:
            print(f"  {arm:<10} wall median {med(wall[arm]):7.3f} s (runs {runs_text(wall[arm])})"
                  f"   CPU median {med(cpu[arm]):7.3f} s (runs {runs_text(cpu[arm])})")
        ratio_line("proselabel / thiserror, wall", med(wall["proselabel"]), med(wall["thiserror"]), 0.5)
        ratio_line("proselabel / thiserror, CPU", med(cpu["proselabel"]), med(cpu["thiserror"]), 0.5)
        ratio_line("proselabel / floor, wall", med(wall["proselabel"]), med(wall["floor"]), 3)
    if not args.skip_cxx:
        flags, wall, cpu = cxx_compiles(cargo, work, crate, args.cxx_runs)
        print(f"C++ compile, one at a time, as build.rs ran it in a dev build: {' '.join(flags)}")
        units = [s for s in wall if s.startswith("src/build/")]
        for group, title in ((units, "the crate's units (what build.rs compiles, in parallel)"),
                             ([s for s in wall if s not in units], "each source alone")):
            print(f" {title}:")
            for source in group:
                print(f"  {source:<28} wall median {med(wall[source]):6.3f} s   "
                      f"CPU median {med(cpu[source]):6.3f} s   wall runs: {runs_text(wall[source])}")
            print(f"  {'all':<28} wall sum    {sum(med(wall[s]) for s in group):6.3f} s   "
                  f"CPU sum    {sum(med(cpu[s]) for s in group):6.3f} s   "
                  f"slowest: {max(group, key=lambda s: med(wall[s]))}")


if __name__ == "__main__":
    main()
