#!/usr/bin/env python3
"""Writes tables.abc, the archive of object tables that no sample archive
offers: visibilities that change over time and deferred ones under a hidden
parent, a transform without children, and an object of no known kind that
holds geometry.
Uses the archive reader's fixture writer.

  alembic_archive_fixtures.py OUTDIR

Sampling 1 is uniform from 0 s in steps of 1 s."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "alembic"))
from abc_write import Compound, Obj, Prop, Writer  # noqa: E402

XFORM = "schema=AbcGeom_Xform_v3;schemaObjTitle=AbcGeom_Xform_v3:.xform"
MESH = "schema=AbcGeom_PolyMesh_v1;schemaObjTitle=AbcGeom_PolyMesh_v1:.geom"


def visible(*values):
    return Prop("visible", "scalar", "int8", [[v] for v in values], ts=1 if len(values) > 1 else 0)


def xform(ops, vals, inherits):
    """`vals` and `inherits` hold one entry a sample, on sampling 1 when there
    are several."""
    ts = 1 if len(vals) > 1 else 0
    return Compound(".xform", [
        Prop(".ops", "scalar", "uint8", [ops], extent=len(ops)),
        Prop(".vals", "scalar", "float64", vals, extent=len(vals[0]), ts=ts),
        Prop(".inherits", "scalar", "bool", [[1 if i else 0] for i in inherits], ts=ts),
        Prop("isNotConstantIdentity", "scalar", "bool", [[1]]),
    ])


TRANSLATE, PIVOT, ROTATE_X = 0x10, 0x11, 0x40


def main(outdir):
    w = Writer([(1.0, [0.0], 2)])
    top = Obj("ABC", children=[
        Obj("hidden", [visible(0)], meta=XFORM, children=[
            Obj("deferred", [visible(-1)], meta=MESH),
            Obj("plain", meta=MESH),
        ]),
        Obj("blinking", [visible(1, 0, -1)], meta=XFORM, children=[Obj("shape", meta=MESH)]),
        Obj("lonely", meta=XFORM),
        Obj("other", [visible(-1)], children=[Obj("shape", meta=MESH)]),
        # A rotation from 0 to 90 degrees about x behind a pivot translation.
        Obj("pivot", [xform([PIVOT, ROTATE_X], [[2, 0, 0, 0], [4, 0, 0, 90]], [1, 1])], meta=XFORM,
            children=[Obj("shape", meta=MESH)]),
        Obj("outer", [xform([TRANSLATE], [[5, 0, 0]], [1])], meta=XFORM, children=[
            Obj("inner", [xform([TRANSLATE], [[1, 0, 0]], [0])], meta=XFORM, children=[Obj("shape", meta=MESH)]),
            Obj("inheriting", [xform([TRANSLATE], [[1, 2, 0]], [1])], meta=XFORM,
                children=[Obj("shape", meta=MESH)]),
        ]),
    ])
    os.makedirs(outdir, exist_ok=True)
    w.write(os.path.join(outdir, "tables.abc"), top)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
