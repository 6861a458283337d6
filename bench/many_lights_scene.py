#!/usr/bin/env python3
"""Writes the sample room lit by a grid of small ceiling lights instead of
its two panels, for the light-sampling benchmarks:

    bench/many_lights_scene.py OUT.zvscene [COUNT_PER_SIDE]

The room's geometry and materials are included from data/samples/room by
absolute path; the lights (COUNT_PER_SIDE squared of them, 8 by default,
10 cm squares of several colours) together give about the panels' power.
"""
import os
import sys

ROOM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "samples", "room")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    with open(os.path.join(ROOM, "room.zvscene")) as f:
        room = f.read()
    # Everything but the two panels, the includes made absolute.
    head, rest = room.split('LightRectangle "light_front"', 1)
    tail = rest[rest.index('Node "node_room"'):]
    for name in ("room_geometry.zvscene", "room_materials.zvscene"):
        head = head.replace('"%s"' % name, '"%s"' % os.path.abspath(os.path.join(ROOM, name)))
    colours = [(1, 0.9, 0.8), (0.8, 0.9, 1), (1, 0.8, 0.9), (0.9, 1, 0.8)]
    # The panels: 12 x 0.4 m^2 + 10 x 0.36 m^2 = 8.4; shared by the small lights.
    intensity = 8.4 / (side * side * 0.01)
    lights = []
    for i in range(side):
        for j in range(side):
            x = -2.4 + 4.8 * (i + 0.5) / side
            y = -2.4 + 4.8 * (j + 0.5) / side
            r, g, b = colours[(i + j) % len(colours)]
            n = i * side + j
            lights.append(
                'LightRectangle "light_%d" {\n'
                '  scene_name = strings [ "Light %d" "scene/Lights/Light %d" ];\n'
                "  transform = transform(1 0 0 0 1 0 0 0 1 ; %.4f %.4f 2.95);\n"
                "  color = color(%g %g %g);\n"
                "  intensity = float %.4f;\n"
                "  u_size = float 0.1;\n"
                "  v_size = float 0.1;\n"
                "  enabled = bool 1;\n"
                "}\n\n" % (n, n, n, x, y, r, g, b, intensity))
    with open(out, "w") as f:
        f.write(head + "".join(lights) + tail)
    print(out)


if __name__ == "__main__":
    main()
