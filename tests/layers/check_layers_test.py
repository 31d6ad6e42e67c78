#!/usr/bin/env python3
"""The layer check finds each kind of fault in a small tree, and only those."""
import importlib.util
import pathlib
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"
location = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(location)
location.loader.exec_module(check_layers)


def faults_of(files):
    """Files named "tools/..." go to the tools beside src, the others to src."""
    with tempfile.TemporaryDirectory() as root:
        src, tools = pathlib.Path(root) / "src", pathlib.Path(root) / "tools"
        for name, text in files.items():
            path = pathlib.Path(root) / name if name.startswith("tools/") else src / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        return check_layers.faults(check_layers.module_includes(src),
                                   check_layers.climbing_includes(src),
                                   check_layers.unit_includes(src),
                                   check_layers.tool_includes(tools))


# A tree that keeps every rule: phases on top, analysis and writers below; the
# sweep's parts each on the ones below, the report on the store.
CLEAN = {
    "records/point.hpp": "#pragma once\n",
    "ladder/search.hpp": '#include "records/point.hpp"\n#include "ladder/other.hpp"\n',
    "reduce/blob.cpp": '#include "ladder/search.hpp"\n#include <boost/json.hpp>\n',
    "phases/driver.cpp": '#include "reduce/blob.hpp"\n#include "generator/run.hpp"\n',
    "generator/run.hpp": '#include "records/point.hpp"\n',
    "sweep/plan/bars.hpp": '#include "suite/v2/suite.hpp"\n',
    "sweep/store/store.hpp": '#include "sweep/plan/bars.hpp"\n',
    "sweep/supervise/loop.cpp": '#include "sweep/store/store.hpp"\n#include "sweep/plan/bars.hpp"\n',
    "tools/report/source.cpp": '#include "sweep/store/store.hpp"\n#include "report/cli.hpp"\n',
}


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("clean tree", {}, []),
            ("two modules in a cycle", {"records/point.hpp": '#include "ladder/search.hpp"\n'},
             ["include cycle among modules: ladder, records",
              "include cycle among files: ladder/search, records/point"]),
            ("analysis reaching the generator", {"ladder/x.cpp": '#include "generator/run.hpp"\n'},
             ["analysis module ladder includes generator (ladder/x.cpp)"]),
            ("analysis reaching the samplers", {"env_validity/e.hpp": '  # include "power/s.hpp"\n'},
             ["analysis module env_validity includes power (env_validity/e.hpp)"]),
            ("writer reaching phase code", {"protocol/emit.cpp": '#include "phases/driver.hpp"\n'},
             ["writer module protocol includes phases (protocol/emit.cpp)"]),
            ("an include in a comment line only", {"ladder/y.cpp": '// see "generator/run.hpp"\n'}, []),
            ("a header and a source that include each other's units",
             {"ladder/other.hpp": "#pragma once\n",
              "ladder/other.cpp": '#include "ladder/other.hpp"\n#include "ladder/search.hpp"\n'},
             ["include cycle among files: ladder/other, ladder/search"]),
            ("a source including its own header only", {"ladder/search.cpp": '#include "ladder/search.hpp"\n'},
             []),
            ("a climb to a higher module", {"ladder/z.cpp": '#include "../generator/run.hpp"\n'},
             ["include climbs out of its directory: ladder/z.cpp: ../generator/run.hpp"]),
            ("the plan reaching the store that uses it",
             {"sweep/plan/bars.hpp": '#include "sweep/store/store.hpp"\n'},
             ["include cycle among modules: sweep/plan, sweep/store",
              "include cycle among files: sweep/plan/bars, sweep/store/store",
              "part sweep/plan includes sweep/store, a part above it (sweep/plan/bars.hpp)"]),
            ("the store reaching supervise", {"sweep/store/rows.cpp": '#include "sweep/supervise/loop.hpp"\n'},
             ["include cycle among modules: sweep/store, sweep/supervise",
              "part sweep/store includes sweep/supervise, a part above it (sweep/store/rows.cpp)"]),
            # No cycle to show it: supervise does not use the plan here.
            ("the plan reaching supervise past the store",
             {"sweep/supervise/loop.cpp": '#include "records/point.hpp"\n',
              "sweep/plan/lines.cpp": '#include "sweep/supervise/child.hpp"\n'},
             ["part sweep/plan includes sweep/supervise, a part above it (sweep/plan/lines.cpp)"]),
            ("a sweep file outside its parts", {"sweep/loose.cpp": '#include "sweep/plan/bars.hpp"\n'},
             ["files of sweep outside its parts (plan, store, supervise)"]),
            ("the report reaching supervise",
             {"tools/report/run.cpp": '#include "sweep/supervise/loop.hpp"\n'},
             ["tool report includes sweep/supervise (report/run.cpp)"]),
            ("a climb hidden inside a path",
             {"records/w.hpp": '#include "records/../phases/driver.hpp"\n'},
             ["include climbs out of its directory: records/w.hpp: records/../phases/driver.hpp"]),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                self.assertEqual(faults_of({**CLEAN, **extra}), expected)

    def test_reduce_is_both_analysis_and_writer(self):
        found = faults_of({**CLEAN, "reduce/cols.hpp": '#include "phases/verdict.hpp"\n'})
        self.assertIn("writer module reduce includes phases (reduce/cols.hpp)", found)
        self.assertIn("analysis module reduce includes phases (reduce/cols.hpp)", found)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
