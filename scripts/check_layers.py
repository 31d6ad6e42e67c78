#!/usr/bin/env python3
"""Checks the module layering of src/ from its #include lines.

    check_layers.py [SRC_DIR]

A module is a directory right under SRC_DIR; a module split into parts (the
sweep: plan, store, supervise) counts each part as a module of its own
("sweep/plan"). Fails (status 1, one line per
fault on standard error) when
  - two or more modules include each other in a cycle;
  - two or more files include each other in a cycle, a header and its source
    counting as one unit: such files can only be read, tested and moved
    together;
  - an analysis module includes the load generator, the phase driver or the
    GPU samplers (analysis must stay pure and testable without them);
  - a record writer includes phase code (writers format what phases hand them);
  - a part of a split module includes a part above it (the sweep's plan stays
    pure, its store runs no processes), or a file of a split module lies
    outside its parts (no library builds it);
  - the report tool includes a part of the sweep other than the plan and the
    store (it reads stores; it starts no processes). The tools are looked for
    beside SRC_DIR.
  - an include climbs out of its directory with "..": it would reach another
    module's files past the include roots that the build checks.
The build's per-module targets refuse upward includes too; this check names
the rule a change breaks and also covers header-only modules.
"""
import pathlib
import re
import sys

ANALYSIS = {"ladder", "rate", "reduce", "suite", "jsonval", "records", "env_validity", "engine_view"}
ANALYSIS_FORBIDDEN = {"generator", "phases", "power"}
WRITERS = {"protocol", "reduce"}
WRITER_FORBIDDEN = {"phases"}
# Parts of a split module, lowest first: a part may include only those below it.
PARTS = {"sweep": ("plan", "store", "supervise")}
# What a tool may use of the split modules.
TOOL_PARTS = {"report": {"sweep/plan", "sweep/store"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+/[^"]+)"', re.MULTILINE)
INCLUDED_PATH = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
CLIMBING = re.compile(r'^\s*#\s*include\s+"((?:[^"]*/)?\.\.(?:/[^"]*)?)"', re.MULTILINE)


def sources(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix in (".hpp", ".cpp", ".h") and path.is_file():
            yield path, path.read_text(encoding="utf-8")


def module_of(parts):
    """The module a path under src (as its parts) belongs to: its first folder,
    or its first two in a split module ("sweep/plan")."""
    if len(parts) > 2 and parts[1] in PARTS.get(parts[0], ()):
        return f"{parts[0]}/{parts[1]}"
    return parts[0]


def includes_by_module(text):
    return [module_of(pathlib.PurePosixPath(included).parts) for included in INCLUDE.findall(text)]


def module_includes(src: pathlib.Path):
    """{module: {included module: first file that includes it}}."""
    graph = {}
    for path, text in sources(src):
        module = module_of(path.relative_to(src).parts)
        edges = graph.setdefault(module, {})
        for target in includes_by_module(text):
            if target != module and target != "..":
                edges.setdefault(target, path.relative_to(src).as_posix())
    return graph


def tool_includes(tools: pathlib.Path):
    """{tool: {included module: first file that includes it}} for the tools
    TOOL_PARTS names."""
    graph = {}
    for tool in sorted(TOOL_PARTS):
        edges = graph.setdefault(tool, {})
        if (tools / tool).is_dir():
            for path, text in sources(tools / tool):
                for target in includes_by_module(text):
                    edges.setdefault(target, path.relative_to(tools).as_posix())
    return graph


def part_rank(module):
    """(split module, index of the part) or None for a whole module."""
    name, _, part = module.partition("/")
    order = PARTS.get(name, ())
    return (name, order.index(part)) if part in order else None


def unit_includes(src: pathlib.Path):
    """{unit: {included unit: first file that includes it}}, where a unit is a
    file's path under src without its extension (a header and its source)."""
    graph = {}
    for path, text in sources(src):
        unit = path.relative_to(src).with_suffix("").as_posix()
        edges = graph.setdefault(unit, {})
        for included in INCLUDED_PATH.findall(text):
            target = pathlib.PurePosixPath(included).with_suffix("").as_posix()
            if target != unit and (src / included).is_file():
                edges.setdefault(target, path.relative_to(src).as_posix())
    return graph


def climbing_includes(src: pathlib.Path):
    """["file: included path"] for every include that climbs with ".."."""
    return [f"{path.relative_to(src).as_posix()}: {included}"
            for path, text in sources(src) for included in CLIMBING.findall(text)]


def find_cycles(graph):
    """Strongly connected components of more than one module (Tarjan)."""
    index, low, stack, on_stack, cycles = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for succ in graph.get(node, {}):
            if succ not in index:
                visit(succ)
                low[node] = min(low[node], low[succ])
            elif succ in on_stack:
                low[node] = min(low[node], index[succ])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                cycles.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return cycles


def faults(graph, climbing=(), units=None, tools=None):
    found = [f"include climbs out of its directory: {where}" for where in climbing]
    for module in sorted(graph):
        if module in PARTS:
            found.append(f"files of {module} outside its parts ({', '.join(PARTS[module])})")
    for cycle in find_cycles(graph):
        found.append("include cycle among modules: " + ", ".join(cycle))
    for cycle in find_cycles(units or {}):
        found.append("include cycle among files: " + ", ".join(cycle))
    for module, edges in sorted(graph.items()):
        for target, where in sorted(edges.items()):
            if module in ANALYSIS and target in ANALYSIS_FORBIDDEN:
                found.append(f"analysis module {module} includes {target} ({where})")
            if module in WRITERS and target in WRITER_FORBIDDEN:
                found.append(f"writer module {module} includes {target} ({where})")
            rank, target_rank = part_rank(module), part_rank(target)
            if rank and target_rank and rank[0] == target_rank[0] and target_rank[1] > rank[1]:
                found.append(f"part {module} includes {target}, a part above it ({where})")
    for tool, edges in sorted((tools or {}).items()):
        for target, where in sorted(edges.items()):
            if target.partition("/")[0] in PARTS and target not in TOOL_PARTS[tool]:
                found.append(f"tool {tool} includes {target} ({where})")
    return found


def main(argv):
    src = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    if not src.is_dir():
        print(f"check_layers: no directory {src}", file=sys.stderr)
        return 2
    found = faults(module_includes(src), climbing_includes(src), unit_includes(src),
                   tool_includes(src.parent / "tools"))
    for line in found:
        print(f"check_layers: {line}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
