#pragma once
// A Python script that tells whether two saved projects hold the same JSON
// value: it prints "same" or the first difference and "differ".
namespace apptest {

// Python's json reads both files; the new objects' ids are renumbered by
// their place in "new_objects", graph nodes named by path or that number,
// slots by name; numbers compare within 1e-6 relative.
inline const char* kCompareProjects = R"PY(
import json, sys
def canon(d):
    ren = {}
    for i, e in enumerate(d.get("new_objects", [])):
        ren[e["id"]] = "N%d" % i
        e["id"] = ren[e["id"]]
    def refs(o):
        if isinstance(o, dict):
            if isinstance(o.get("object"), int): o["object"] = ren.get(o["object"], o["object"])
            for v in o.values(): refs(v)
        elif isinstance(o, list):
            for v in o: refs(v)
    refs(d.get("changes", {}))
    g = d["scene_graph"]
    slots = {v: k for k, v in g["slots"].items()}
    types = {v: k for k, v in g["node_types"].items()}
    names = {}
    for t, nodes in g["nodes"].items():
        for k, v in nodes.items():
            names[(t, int(k))] = ren[int(k)] if v == -1 else "P:" + v
    links = []
    for t, targets in g["connections"].items():
        for k, groups in targets.items():
            for slot, grp in groups.items():
                ht, hs = "out_type" in grp, "out_slot" in grp
                w = 1 + (not ht) + (not hs)
                a = grp["inbound"]
                for i in range(0, len(a), w):
                    v = a[i:i + w]
                    st = types[grp["out_type"] if ht else v[0]]
                    ss = grp["out_slot"] if hs else v[-1]
                    links.append([names[(st, v[0 if ht else 1])], slots.get(ss, ""), names[(t, int(k))], slot, i // w])
    d["scene_graph"] = sorted(links)
    return d
def same(a, b, path):
    if isinstance(a, bool) or isinstance(b, bool):
        ok = a is b
    elif isinstance(a, (int, float)) and isinstance(b, (int, float)):
        ok = a == b
    elif isinstance(a, dict) and isinstance(b, dict):
        if sorted(a) != sorted(b):
            print(path, "keys", sorted(a), sorted(b)); return False
        return all(same(a[k], b[k], path + "/" + str(k)) for k in a)
    elif isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            print(path, "lengths", len(a), len(b)); return False
        return all(same(x, y, path + "/" + str(i)) for i, (x, y) in enumerate(zip(a, b)))
    else:
        ok = a == b
    if not ok: print(path, a, b)
    return ok
print("same" if same(canon(json.load(open(sys.argv[1]))), canon(json.load(open(sys.argv[2]))), "") else "differ")
)PY";

}  // namespace apptest
