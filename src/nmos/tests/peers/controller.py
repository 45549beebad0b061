#!/usr/bin/env python3
"""A controller's view of the node: stages, activates and salvoes through the Connection API and
reads the Node API after each step, validating every answer with jsonschema against the
schemas in SCHEMA_DIR (written from the IS-04 / IS-05 documented structures).

usage: controller.py BASE_URL SCHEMA_DIR
The node must have one sender (239.1.1.1:5004, enabled) and, in this order, the receivers
rx1-video .. rx4-video and rx1-audio. Prints "checked <n> answers" and exits 0, or prints every
fault and exits 1.
"""
import copy
import json
import os
import sys
import time
import urllib.error
import urllib.request

import jsonschema

base, schema_dir = sys.argv[1].rstrip("/"), sys.argv[2]
faults = []
checked = 0


def load(name):
    with open(os.path.join(schema_dir, name)) as f:
        return inline(json.load(f))


def inline(node):
    # The schemas refer to each other by file name; put the referred schema in place.
    if isinstance(node, dict):
        if set(node) == {"$ref"}:
            return load(node["$ref"])
        return {k: inline(v) for k, v in node.items()}
    if isinstance(node, list):
        return [inline(v) for v in node]
    return node


SCHEMAS = {n[:-5]: load(n) for n in os.listdir(schema_dir) if n.endswith(".json")}


def validate(what, value, schema):
    global checked
    checked += 1
    v = jsonschema.Draft4Validator(SCHEMAS[schema], format_checker=jsonschema.FormatChecker())
    for e in v.iter_errors(value):
        faults.append(f"{what}: {schema}: {e.message} at {list(e.absolute_path)}")


def fault(text):
    faults.append(text)


def call(method, path, body=None):
    data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
    req = urllib.request.Request(base + path, data=data, method=method)
    if data is not None:
        req.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(req, timeout=20) as r:
            status, raw, ctype = r.status, r.read(), r.headers.get("content-type")
    except urllib.error.HTTPError as e:
        status, raw, ctype = e.code, e.read(), e.headers.get("content-type")
    value = json.loads(raw) if ctype == "application/json" and raw else None
    if status >= 400:
        validate(f"{method} {path} ({status})", value, "error")
        if value and value.get("code") != status:
            fault(f"{method} {path}: code {value.get('code')} in a {status} answer")
    return status, value, raw


def get(path):
    status, value, raw = call("GET", path)
    if status != 200:
        fault(f"GET {path}: {status}")
    return value, raw


CONN = "/x-nmos/connection/v1.1"
NODE = "/x-nmos/node/v1.3"


def no_auto(what, doc):
    for leg in doc.get("transport_params", []):
        for k, v in leg.items():
            if v == "auto":
                fault(f"{what}: {k} is still auto in active")


def check_docs(kind, rid):
    schema = "sender-response-schema" if kind == "senders" else "receiver-response-schema"
    staged, _ = get(f"{CONN}/single/{kind}/{rid}/staged")
    validate(f"{kind} {rid} staged", staged, schema)
    active, _ = get(f"{CONN}/single/{kind}/{rid}/active")
    validate(f"{kind} {rid} active", active, schema)
    no_auto(f"{kind} {rid}", active)
    constraints, _ = get(f"{CONN}/single/{kind}/{rid}/constraints")
    validate(f"{kind} {rid} constraints", constraints, "constraints-schema")
    return staged, active


def resource(kind, rid):
    value, _ = get(f"{NODE}/{kind}/{rid}")
    validate(f"IS-04 {kind} {rid}", value, kind[:-1])
    return value


def params_of_answer(answer, active):
    """The active document the answer of an immediate activation announces: the same
    parameters, with each "auto" as the node resolved it."""
    want = copy.deepcopy(answer)
    for leg_want, leg_active in zip(want["transport_params"], active["transport_params"]):
        for k, v in leg_want.items():
            if v == "auto":
                leg_want[k] = leg_active.get(k)
    want["activation"]["requested_time"] = None
    return want


senders = [s.rstrip("/") for s in get(f"{CONN}/single/senders")[0]]
receivers = [r.rstrip("/") for r in get(f"{CONN}/single/receivers")[0]]
if len(senders) != 1 or len(receivers) != 5:
    print(f"unexpected node: {senders} {receivers}")
    sys.exit(1)
tx, video_rx, audio_rx = senders[0], receivers[:4], receivers[4]
for s in senders:
    check_docs("senders", s)
    resource("senders", s)
for r in receivers:
    check_docs("receivers", r)
    resource("receivers", r)

# Invalid PATCHes: 400 each, and staged stays byte-equal and valid.
INVALID = [
    ("senders", tx, {"bad": "data"}),
    ("senders", tx, {"transport_params": [{"bad": "data"}]}),
    ("senders", tx, {"transport_params": [{"destination_ip": "300.1.1.1"}]}),
    ("senders", tx, {"transport_params": [{"destination_port": "5004"}]}),
    ("senders", tx, {"master_enable": "yes"}),
    ("senders", tx, {"receiver_id": "not-a-uuid"}),
    ("senders", tx, {"activation": {"mode": "now"}}),
    ("senders", tx, {"activation": {"mode": "activate_scheduled_relative", "requested_time": "1.5"}}),
    ("senders", tx, {"transport_params": {"destination_port": 5004}}),
    ("receivers", video_rx[0], {"bad": "data"}),
    ("receivers", video_rx[0], {"transport_file": {"data": "v=0\r\n", "type": "application/sdp", "x": 1}}),
    ("receivers", video_rx[0], {"transport_params": [{"multicast_ip": "auto"}]}),
    ("receivers", video_rx[0], {"transport_params": [{"interface_ip": None}]}),
    ("receivers", video_rx[0], {"sender_id": 5}),
]
for kind, rid, body in INVALID:
    path = f"{CONN}/single/{kind}/{rid}/staged"
    _, before = get(path)
    status, value, _ = call("PATCH", path, body)
    if status != 400:
        fault(f"PATCH {kind} {body}: {status} instead of 400")
    _, after = get(path)
    if after != before:
        fault(f"PATCH {kind} {body}: staged changed from {before!r} to {after!r}")
    check_docs(kind, rid)

# An immediate activation: active holds the answer's parameters before anything else happens.
path = f"{CONN}/single/senders/{tx}"
receiver_of_tx = video_rx[3]
status, answer, _ = call("PATCH", path + "/staged", {
    "receiver_id": receiver_of_tx, "master_enable": True,
    "activation": {"mode": "activate_immediate"},
    "transport_params": [{"destination_ip": "239.1.1.9", "destination_port": 6010,
                          "source_port": "auto"}]})
if status != 200:
    fault(f"sender activation: {status} {answer}")
else:
    validate("sender activation answer", answer, "sender-response-schema")
    staged, active = check_docs("senders", tx)
    if active != params_of_answer(answer, active):
        fault(f"sender active {active} is not the activation's {answer}")
    if active["transport_params"][0]["source_port"] != 5004:
        fault(f"sender source_port auto resolved to {active['transport_params'][0]['source_port']}")
    if staged["activation"] != {"mode": None, "requested_time": None, "activation_time": None}:
        fault(f"sender staged activation after: {staged['activation']}")
    status, _, sdp = call("GET", path + "/transportfile")
    sdp = sdp.decode()
    if status != 200 or "m=video 6010 RTP/AVP 96\r\n" not in sdp or \
            "c=IN IP4 239.1.1.9/32\r\n" not in sdp or \
            "a=source-filter: incl IN IP4 239.1.1.9 192.168.1.10\r\n" not in sdp:
        fault(f"sender transport file after the activation: {status} {sdp!r}")
    sub = resource("senders", tx)["subscription"]
    if sub != {"receiver_id": receiver_of_tx, "active": True}:
        fault(f"sender subscription {sub}")



def version_of(v):
    seconds, nanoseconds = v.split(":")
    return (int(seconds), int(nanoseconds))


def activate_again(kind, rid, body, what):
    """Activates `body` on the resource; its IS-04 version must move on, whatever changed."""
    before = resource(kind, rid)["version"]
    status, answer, _ = call("PATCH", f"{CONN}/single/{kind}/{rid}/staged",
                             dict(body, activation={"mode": "activate_immediate"}))
    if status != 200:
        fault(f"{what}: {status} {answer}")
        return None
    validate(f"{what} answer", answer,
             "sender-response-schema" if kind == "senders" else "receiver-response-schema")
    check_docs(kind, rid)
    after = resource(kind, rid)
    if version_of(after["version"]) <= version_of(before):
        fault(f"{what}: IS-04 version {after['version']} did not move on from {before}")
    return after


# Every activation moves the IS-04 version: the same parameters again, then a new port alone.
same = {"transport_params": [{"destination_ip": "239.1.1.9", "destination_port": 6010}]}
activate_again("senders", tx, same, "sender activated again unchanged")
activate_again("senders", tx, same, "sender activated a third time unchanged")
activate_again("senders", tx, {"transport_params": [{"destination_port": 6012}]},
               "sender activated with a new port only")
# Parked: no receiver named while it does not send, then enabled again as it was.
parked = activate_again("senders", tx, {"master_enable": False}, "sender parked")
if parked and parked["subscription"] != {"receiver_id": None, "active": False}:
    fault(f"parked sender subscription {parked['subscription']}")
status, active, _ = call("GET", f"{CONN}/single/senders/{tx}/active")
if active and active.get("receiver_id") != receiver_of_tx:
    fault(f"parked sender active lost its receiver_id: {active}")
back = activate_again("senders", tx, {"master_enable": True, "transport_params": [{"destination_port": 6010}]},
                      "sender enabled again")
if back and back["subscription"] != {"receiver_id": receiver_of_tx, "active": True}:
    fault(f"sender enabled again: subscription {back['subscription']}")

# A receiver activated with "auto": active resolves it.
path = f"{CONN}/single/receivers/{audio_rx}"
before = resource("receivers", audio_rx)["version"]
status, answer, _ = call("PATCH", path + "/staged", {
    "master_enable": True, "sender_id": tx, "activation": {"mode": "activate_immediate"},
    "transport_params": [{"multicast_ip": "239.20.0.1", "destination_port": "auto"}]})
if status != 200:
    fault(f"audio receiver activation: {status} {answer}")
else:
    _, active = check_docs("receivers", audio_rx)
    if active != params_of_answer(answer, active):
        fault(f"receiver active {active} is not the activation's {answer}")
    leg = active["transport_params"][0]
    if leg["destination_port"] != 5004 or leg["interface_ip"] != "127.0.0.1":
        fault(f"receiver auto resolved to {leg}")
    r = resource("receivers", audio_rx)
    if r["subscription"] != {"sender_id": tx, "active": True}:
        fault(f"audio receiver subscription {r['subscription']}")
    if r["version"] == before:
        fault("audio receiver: the activation left its version")

# A staged SDP shows in the staged parameters.
sdp = ("v=0\r\no=- 1 1 IN IP4 192.168.9.9\r\ns=cam\r\nt=0 0\r\nm=video 5020 RTP/AVP 96\r\n"
       "c=IN IP4 239.30.0.3/64\r\na=source-filter: incl IN IP4 239.30.0.3 192.168.9.9\r\n"
       "a=rtpmap:96 raw/90000\r\n")
status, answer, _ = call("PATCH", f"{CONN}/single/receivers/{video_rx[3]}/staged",
                         {"transport_file": {"data": sdp, "type": "application/sdp"}})
leg = (answer or {}).get("transport_params", [{}])[0]
if status != 200 or (leg.get("multicast_ip"), leg.get("destination_port"), leg.get("source_ip")) \
        != ("239.30.0.3", 5020, "192.168.9.9"):
    fault(f"staged SDP not in transport_params: {status} {answer}")
check_docs("receivers", video_rx[3])

# A receiver activated again unchanged moves its version; parked, it names no sender, although
# its staged and active documents keep the sender_id.
rx_on = {"master_enable": True, "sender_id": tx,
         "transport_params": [{"multicast_ip": "239.40.0.1", "destination_port": 5030}]}
activate_again("receivers", video_rx[0], rx_on, "video receiver activated")
activate_again("receivers", video_rx[0], rx_on, "video receiver activated again unchanged")
parked = activate_again("receivers", video_rx[0], {"master_enable": False}, "video receiver parked")
if parked and parked["subscription"] != {"sender_id": None, "active": False}:
    fault(f"parked receiver subscription {parked['subscription']}")
status, active, _ = call("GET", f"{CONN}/single/receivers/{video_rx[0]}/active")
if active and active.get("sender_id") != tx:
    fault(f"parked receiver active lost its sender_id: {active}")

# Bulk: GET is not allowed; a salvo of four with one bad entry among them.
status, _, _ = call("GET", f"{CONN}/bulk/receivers")
if status != 405:
    fault(f"GET bulk/receivers: {status}")
status, _, _ = call("GET", f"{CONN}/bulk/senders")
if status != 405:
    fault(f"GET bulk/senders: {status}")
listing, _ = get(f"{CONN}/bulk")
if listing != ["senders/", "receivers/"]:
    fault(f"bulk listing {listing}")
versions = {r: resource("receivers", r)["version"] for r in video_rx}
salvo = []
for i, r in enumerate(video_rx):
    salvo.append({"id": r, "params": {
        "master_enable": True, "sender_id": tx, "activation": {"mode": "activate_immediate"},
        "transport_file": {"data": None, "type": None},
        "transport_params": [{"multicast_ip": f"239.40.0.{i + 1}", "destination_port": 5030 + 2 * i}]}})
    if i == 1:
        salvo.append({"id": video_rx[0], "params": {"master_enable": "on"}})
status, answers, _ = call("POST", f"{CONN}/bulk/receivers", salvo)
if status != 200:
    fault(f"bulk salvo: {status} {answers}")
else:
    validate("bulk answer", answers, "bulk-response-schema")
    codes = [(a["id"], a["code"]) for a in answers]
    want = [(e["id"], 400 if e["params"].get("master_enable") == "on" else 200) for e in salvo]
    if codes != want:
        fault(f"bulk codes {codes} instead of {want}")
    for i, r in enumerate(video_rx):
        _, active = check_docs("receivers", r)
        leg = active["transport_params"][0]
        if not active["master_enable"] or active["sender_id"] != tx or \
                leg["multicast_ip"] != f"239.40.0.{i + 1}" or leg["destination_port"] != 5030 + 2 * i:
            fault(f"bulk: receiver {r} active {active}")
        res = resource("receivers", r)
        if res["subscription"] != {"sender_id": tx, "active": True}:
            fault(f"bulk: receiver {r} subscription {res['subscription']}")
        if res["version"] == versions[r]:
            fault(f"bulk: receiver {r} kept its version")
status, answers, _ = call("POST", f"{CONN}/bulk/senders", {"id": tx})
if status != 400:
    fault(f"bulk with an object: {status}")
status, answers, _ = call("POST", f"{CONN}/bulk/senders",
                          [{"id": "00000000-0000-4000-8000-000000000000", "params": {}}])
if status != 200 or [a["code"] for a in answers or []] != [404]:
    fault(f"bulk with an unknown sender: {status} {answers}")
else:
    validate("bulk unknown", answers, "bulk-response-schema")

# PUT target: not supported, and said so.
status, _, _ = call("PUT", f"{NODE}/receivers/{video_rx[0]}/target", {})
if status != 501:
    fault(f"PUT target: {status}")

# Scheduled absolute: the activation time is the requested time, before and after it fires.
now = time.time() + 37
requested = f"{int(now) + 2}:250000000"
path = f"{CONN}/single/senders/{tx}"
status, answer, _ = call("PATCH", path + "/staged", {
    "activation": {"mode": "activate_scheduled_absolute", "requested_time": requested},
    "transport_params": [{"destination_port": 6020}]})
if status != 202 or answer["activation"]["activation_time"] != requested:
    fault(f"scheduled absolute: {status} {answer}")
for _ in range(2000):
    active, _ = get(path + "/active")
    if active["activation"]["mode"] == "activate_scheduled_absolute":
        break
    time.sleep(0.01)
validate("scheduled active", active, "sender-response-schema")
if active["activation"] != {"mode": "activate_scheduled_absolute", "requested_time": requested,
                            "activation_time": requested} or \
        active["transport_params"][0]["destination_port"] != 6020:
    fault(f"scheduled absolute active: {active}")

# Scheduled relative: the activation time is set when asked and kept when it fires.
status, answer, _ = call("PATCH", path + "/staged", {
    "activation": {"mode": "activate_scheduled_relative", "requested_time": "0:300000000"},
    "transport_params": [{"destination_port": 6030}]})
due = (answer or {}).get("activation", {}).get("activation_time")
if status != 202 or not due:
    fault(f"scheduled relative: {status} {answer}")
for _ in range(2000):
    active, _ = get(path + "/active")
    if active["activation"]["mode"] == "activate_scheduled_relative":
        break
    time.sleep(0.01)
validate("scheduled relative active", active, "sender-response-schema")
if active["activation"] != {"mode": "activate_scheduled_relative", "requested_time": "0:300000000",
                            "activation_time": due} or \
        active["transport_params"][0]["destination_port"] != 6030:
    fault(f"scheduled relative active: {active}")

for f in faults:
    print(f)
print(f"checked {checked} answers")
sys.exit(1 if faults else 0)
