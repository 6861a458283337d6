#!/usr/bin/env python3
"""A live-link host written from docs/networking.md and livelink.proto alone.

  livelink_host.py HOST PORT CLASSES_FOLDER SCENE_FILE

CLASSES_FOLDER holds livelink_pb2.py, made by `protoc --python_out` from
livelink.proto. The host opens a live-link session, sends BeginLiveLinkJob
in a new conversation with the identity of SCENE_FILE, expects
JobAcceptedByLiveLinkServer in it, sends BeginRendering there with the
scene as a file attachment, and expects a UserNodeChanged for a node
without a name. Prints one line per check; exits with 0 when all held.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "networking"))
from python_peer import Peer  # noqa: E402  the pump framing of docs/networking.md

# Type ids of the live-link messages (docs/networking.md, section 8).
BEGIN_LIVE_LINK_JOB = 10000
JOB_ACCEPTED_BY_LIVE_LINK_SERVER = 10001
BEGIN_RENDERING = 10002
USER_NODE_CHANGED = 10012
KEEP_SENDER_TIME = 1


def main():
    host, port, classes, scene = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    sys.path.insert(0, classes)
    import livelink_pb2 as proto

    ok = True

    def check(name, condition):
        nonlocal ok
        print(("ok   " if condition else "FAIL ") + name)
        ok = ok and condition

    peer = Peer(host, port)
    status = peer.open(host, port, "/dr2/livelink/", "service=livelink&proto=200")
    check("the endpoint switches protocols", status.startswith(b"HTTP/1.1 101"))

    info = os.stat(scene)
    job = proto.MsgBeginLiveLinkJob(host_capabilities=[True, False, True, True, True],
                                    scene_full_path="/home/host/Szenen/B\u00fcro/lobby.zvscene",
                                    scene_file_stat_1=info.st_size, scene_file_stat_2=info.st_mtime_ns)
    conversation = 1  # a client's first conversation
    peer.send(BEGIN_LIVE_LINK_JOB, conversation, job.SerializeToString())

    answer = peer.receive()
    check("the answer is JobAcceptedByLiveLinkServer", answer["type"] == JOB_ACCEPTED_BY_LIVE_LINK_SERVER)
    check("the answer travels in the job's conversation", answer["conversation"] == conversation)
    accepted = proto.MsgJobAcceptedByLiveLinkServer()
    accepted.ParseFromString(answer["payload"])
    check("the viewer asks for the scene (scene_status 1)", accepted.scene_status == 1)

    rendering = proto.MsgBeginRendering(scene_filename="lobby.zvscene", scene_source=1,
                                        solvane_filename="lobby.solvane")
    peer.send(BEGIN_RENDERING, conversation, rendering.SerializeToString(),
              files=[(1, KEEP_SENDER_TIME, "lobby.zvscene", scene)])

    node = peer.receive()
    check("then comes UserNodeChanged", node["type"] == USER_NODE_CHANGED)
    check("in the same conversation", node["conversation"] == conversation)
    change = proto.MsgUserNodeChanged()
    change.ParseFromString(node["payload"])
    check("the node has an empty name and is shown", change.object_name == "" and change.change_kind == 1)
    check("the empty name is not written", node["payload"] == b"\x10\x01")
    peer.sock.close()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
