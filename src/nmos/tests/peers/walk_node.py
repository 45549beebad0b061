#!/usr/bin/env python3
"""Walks a node's Node API and Connection API from "/" and checks every listing, resource and
document against the members the node must publish. Standard library only.

usage: walk_node.py BASE_URL NODE_ID NAME...   (NAME: the host's sender and receiver names)
Prints "walked <n> paths" and exits 0, or prints every fault and exits 1.
"""
import json
import re
import sys
import urllib.error
import urllib.request
import uuid

base, node_id, names = sys.argv[1].rstrip("/"), sys.argv[2], sys.argv[3:]
faults = []
walked = 0
VERSION = re.compile(r"^[0-9]+:[0-9]+$")


def get(path):
    global walked
    walked += 1
    with urllib.request.urlopen(base + path) as r:
        for h, v in (("access-control-allow-origin", "*"),
                     ("access-control-allow-headers", "Content-Type, Accept")):
            if r.headers.get(h) != v:
                faults.append(f"{path}: header {h} is {r.headers.get(h)!r}")
        body = r.read()
        if r.headers.get("content-type") == "application/json":
            return json.loads(body)
        return body.decode()


def check(path, obj, members, extra=None):
    if not isinstance(obj, dict):
        faults.append(f"{path}: not an object")
        return
    want = set(members) | set(extra or ())
    if set(obj) != want:
        faults.append(f"{path}: members {sorted(obj)} instead of {sorted(want)}")
    for k, t in members.items():
        if k in obj and t is not None and not isinstance(obj[k], t):
            faults.append(f"{path}: {k} is {type(obj[k]).__name__}")


ns = uuid.UUID(node_id)
expected_id = {str(uuid.uuid5(ns, n)): n for n in names}
for n in names:
    if not n.startswith("rx"):
        for part in ("source", "flow"):
            expected_id[str(uuid.uuid5(ns, f"{n}:{part}"))] = f"{n}:{part}"
expected_id[str(uuid.uuid5(ns, "device"))] = "device"

BASE = {"id": str, "version": str, "label": str, "description": str, "tags": dict}
NODE = dict(BASE, href=str, hostname=str, api=dict, caps=dict, services=list, clocks=list,
            interfaces=list)
DEVICE = dict(BASE, type=str, node_id=str, senders=list, receivers=list, controls=list)
SOURCE = dict(BASE, caps=dict, device_id=str, parents=list, clock_name=str, format=str)
FLOW = dict(BASE, source_id=str, device_id=str, parents=list, format=str, media_type=str)
VIDEO_FLOW = {"grain_rate": dict, "frame_width": int, "frame_height": int, "interlace_mode": str,
              "colorspace": str, "transfer_characteristic": str, "components": list}
AUDIO_FLOW = {"sample_rate": dict, "bit_depth": int}
SENDER = dict(BASE, flow_id=str, device_id=str, transport=str, manifest_href=str,
              interface_bindings=list, subscription=dict)
RECEIVER = dict(BASE, device_id=str, transport=str, interface_bindings=list, subscription=dict,
                format=str, caps=dict)

if get("/") != ["x-nmos/"]:
    faults.append("/: listing")
if get("/x-nmos/") != ["node/", "connection/"]:
    faults.append("/x-nmos/: listing")
kinds = get("/x-nmos/node/v1.3/")
if kinds != ["self/", "sources/", "flows/", "devices/", "senders/", "receivers/"]:
    faults.append("/x-nmos/node/v1.3/: listing")

node = get("/x-nmos/node/v1.3/self")
check("self", node, NODE)
if node.get("id") != node_id:
    faults.append("self: id")
if node.get("clocks") != [{"name": "clk0", "ref_type": "internal"}]:
    faults.append(f"self: clocks {node.get('clocks')}")
ep = node.get("api", {}).get("endpoints", [{}])[0]
check("self endpoint", ep, {"host": str, "port": int, "protocol": str, "authorization": bool})
if node.get("api", {}).get("versions") != ["v1.3"]:
    faults.append("self: api versions")
check("self interface", node.get("interfaces", [{}])[0],
      {"name": str, "chassis_id": None, "port_id": str})

seen = {}
for k in ("sources", "flows", "devices", "senders", "receivers"):
    listed = get(f"/x-nmos/node/v1.3/{k}/")
    for r in listed:
        path = f"/x-nmos/node/v1.3/{k}/{r['id']}"
        if get(path) != r:
            faults.append(f"{path}: differs from the list")
        if not VERSION.match(r.get("version", "")):
            faults.append(f"{path}: version {r.get('version')!r}")
        if r["id"] not in expected_id:
            faults.append(f"{path}: id is no name-based id of the host's names")
        seen[r["id"]] = (k, r)
        if k == "sources":
            audio = r.get("format") == "urn:x-nmos:format:audio"
            check(path, r, SOURCE, ["channels"] if audio else ["grain_rate"])
        elif k == "flows":
            audio = r.get("format") == "urn:x-nmos:format:audio"
            check(path, r, dict(FLOW, **(AUDIO_FLOW if audio else VIDEO_FLOW)))
            if not audio:
                for c in r.get("components", []):
                    check(path + " component", c, {"name": str, "width": int, "height": int,
                                                    "bit_depth": int})
        elif k == "devices":
            check(path, r, DEVICE)
            if r.get("node_id") != node_id:
                faults.append(f"{path}: node_id")
        elif k == "senders":
            check(path, r, SENDER)
            check(path + " subscription", r.get("subscription"), {"receiver_id": None, "active": bool})
            sdp = get(r["manifest_href"][len(base):])
            if not sdp.startswith("v=0"):
                faults.append(f"{path}: transport file")
        elif k == "receivers":
            check(path, r, RECEIVER)
            check(path + " subscription", r.get("subscription"), {"sender_id": None, "active": bool})

# Every reference points at a resource of the right kind.
for rid, (k, r) in seen.items():
    for ref, kind in (("device_id", "devices"), ("source_id", "sources"), ("flow_id", "flows")):
        if ref in r and seen.get(r[ref], ("",))[0] != kind:
            faults.append(f"{k}/{rid}: {ref} does not name one of the {kind}")
if len(seen) != len(expected_id):
    faults.append(f"{len(seen)} resources instead of {len(expected_id)}")

# The Connection API: every sender and receiver, every document.
SENDER_PARAMS = {"source_ip", "destination_ip", "source_port", "destination_port", "rtp_enabled"}
RECEIVER_PARAMS = {"source_ip", "multicast_ip", "interface_ip", "destination_port", "rtp_enabled"}
ACTIVATION = {"mode": None, "requested_time": None, "activation_time": None}
if get("/x-nmos/connection/v1.1/") != ["bulk/", "single/"]:
    faults.append("connection listing")
for k, params in (("senders", SENDER_PARAMS), ("receivers", RECEIVER_PARAMS)):
    for entry in get(f"/x-nmos/connection/v1.1/single/{k}/"):
        rid = entry.rstrip("/")
        path = f"/x-nmos/connection/v1.1/single/{k}/{rid}"
        if seen.get(rid, ("",))[0] != k:
            faults.append(f"{path}: not in the Node API")
        children = get(path + "/")
        for child in children:
            get(path + "/" + child)
        constraints = get(path + "/constraints")
        if [set(c) for c in constraints] != [params]:
            faults.append(f"{path}/constraints: {constraints}")
        for doc_name in ("staged", "active"):
            doc = get(f"{path}/{doc_name}")
            members = {"master_enable": bool, "activation": dict, "transport_params": list}
            members.update({"receiver_id": None} if k == "senders" else
                           {"sender_id": None, "transport_file": dict})
            check(f"{path}/{doc_name}", doc, members)
            check(f"{path}/{doc_name} activation", doc.get("activation"), ACTIVATION)
            for p in doc.get("transport_params", []):
                if set(p) != params:
                    faults.append(f"{path}/{doc_name}: transport_params {sorted(p)}")
        if get(path + "/transporttype") != "urn:x-nmos:transport:rtp":
            faults.append(f"{path}/transporttype")

for f in faults:
    print(f)
print(f"walked {walked} paths")
sys.exit(1 if faults else 0)
