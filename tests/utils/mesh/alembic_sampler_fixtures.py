#!/usr/bin/env python3
"""Writes samplers.abc, the archive of typed properties that the sampler and
factory tests read: what no sample archive offers (colours, quaternions and
vectors under their interpretations, array extents, wide strings, strings
and 64-bit ids over time, a very long sampling interval). Uses the
archive reader's fixture writer.

  alembic_sampler_fixtures.py OUTDIR

Sampling 1 is uniform from 0 s in steps of 1 s; sampling 2 from 0 s in steps
of 1e6 s. Every property lies in the compound "params" of the object "thing"."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "alembic"))
from abc_write import Compound, Obj, Prop, Writer  # noqa: E402


def params():
    indexed_meta = "podName=float32_t;podExtent=3;interpretation=vector;geoScope=fvr;isGeomParam=true"
    return Compound("params", [
        Prop("rgb", "array", "float32", [[0.25, 0.5, 0.75, 1.0, 2.0, 3.0]], extent=3,
             meta="interpretation=rgb;geoScope=vtx"),
        Prop("rgba", "array", "float32", [[0.125, 0.25, 0.5, 0.75, 1.0, 2.0, 3.0, 4.0]], extent=4,
             meta="interpretation=rgba;geoScope=fvr"),
        Prop("quat", "array", "float32", [[1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0]], extent=4,
             meta="interpretation=quat;geoScope=uni"),
        Prop("quatd", "array", "float64", [[0.5, 0.5, 0.5, 0.5]], extent=4, meta="interpretation=quat"),
        Prop("int3", "array", "int16", [[-3, 4, 5]], extent=3, meta="interpretation=vector;geoScope=var"),
        Compound("indexed", [
            Prop(".indices", "array", "uint32", [[2, 0, 1, 1]]),
            Prop(".vals", "array", "float32", [[1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0]], extent=3),
        ], meta=indexed_meta),
        Prop("plain", "array", "float32", [[5.0, 6.0]]),
        Prop("extent3", "array", "float32", [[1.0, 2.0, 3.0]], meta="arrayExtent=3;geoScope=con"),
        Prop("extent5", "array", "float32", [[1.0]], meta="arrayExtent=5"),
        Prop("extent0", "array", "float32", [[1.0]], meta="arrayExtent=0"),
        Prop("extentAbc", "array", "float32", [[1.0]], meta="arrayExtent=abc"),
        Prop("uv", "array", "float32", [[0.0, 0.5, 1.0, 0.25]], extent=2, meta="interpretation=vector;geoScope=fvr"),
        Prop("flag", "array", "bool", [[1, 0]]),
        Prop("wide", "array", "wstring", [["a", "b"]]),
        Prop("single", "scalar", "float32", [[1.0, 2.0, 3.0]], extent=3, meta="interpretation=rgb"),
        Prop("names", "array", "string", [["first", "second"], ["third", "fourth"]], ts=1, meta="geoScope=uni"),
        Prop("ids", "array", "uint64", [[1, 2 ** 64 - 1], [3, 4]], ts=1),
        Prop("steps", "array", "float32", [[1.0, 10.0], [3.0, 20.0]], ts=1),
        Prop("long", "array", "float32", [[1.0], [3.0]], ts=2),
    ])


def main(outdir):
    w = Writer([(1.0, [0.0], 2), (1.0e6, [0.0], 2)])
    os.makedirs(outdir, exist_ok=True)
    w.write(os.path.join(outdir, "samplers.abc"), Obj("ABC", children=[Obj("thing", [params()])]))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
