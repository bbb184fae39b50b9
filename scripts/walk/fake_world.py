#!/usr/bin/env python3
"""Fakes of the outside services on 127.0.0.1 for walking the program by hand.

    python3 scripts/walk/fake_world.py 8765 &
    eval "$(python3 scripts/walk/fake_world.py --env 8765)"   # ZT_BASE_* for every service

The procurement portal and the public API serve the real tender records of ../shared/data/prozorro
(each also under a few variants, so a search has rows to rank), their documents being the real
documents of ../shared/data/docs served here; the AI service answers every
structured request with a value built from the request's own JSON schema (Ukrainian texts, small
numbers, prices in hryvnia), streamed when asked; every other service answers 404, as a service that
is down. FAKE_WORLD_AI_DELAY (seconds) makes every AI answer that late, to try «Стоп» while a paid
call is in flight."""

import copy
import glob
import json
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlparse

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "data", "prozorro"))
SERVICES = ["prozorro_api", "portal", "xai", "xai_mgmt", "nbu", "telegram", "update", "opendatabot",
            "opendatabot_site", "youscore", "youcontrol_site", "minjust", "open_data", "budport", "olx",
            "prom", "robota", "robota_site", "workua", "places", "wits", "web_search"]


def load_tenders():
    out = []
    for path in sorted(glob.glob(os.path.join(DATA, "tender_*.json"))):
        with open(path, encoding="utf-8") as f:
            out.append(json.load(f)["data"])
    variants = []
    for i, t in enumerate(out):
        for n in range(3):
            v = copy.deepcopy(t)
            v["id"] = "%s%02d" % (t["id"][:-2], n)
            v["tenderID"] = "%s-%d" % (t["tenderID"][:-2], n) + t["tenderID"][-2:]
            v["status"] = "active.tendering"
            v["tenderPeriod"] = {"startDate": "2026-12-10T10:00:00+02:00",
                                 "endDate": "2026-12-%02dT18:00:00+02:00" % (24 + n)}
            if "value" in v:
                v["value"]["amount"] = round(v["value"].get("amount", 100000) * (1 + 0.1 * n), 2)
            variants.append(v)
    return variants


TENDERS = load_tenders()
DOCS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "data", "docs"))
DOC_FILES = sorted(f for f in os.listdir(DOCS) if f.rsplit(".", 1)[-1] in ("pdf", "docx", "xlsx", "zip", "doc", "rtf")) \
    if os.path.isdir(DOCS) else []
TYPES = {"pdf": "application/pdf", "zip": "application/zip", "doc": "application/msword", "rtf": "application/rtf",
         "docx": "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "xlsx": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}
PORT = 8765


def with_local_documents(t):
    """The tender with its documents served here: the real documents of ../shared/data/docs in turn."""
    if not DOC_FILES:
        return t
    t = copy.deepcopy(t)
    for k, d in enumerate(t.get("documents", [])):
        name = DOC_FILES[k % len(DOC_FILES)]
        d["url"] = "http://127.0.0.1:%d/docs/%s" % (PORT, name)
        d["title"] = name
        d["format"] = TYPES.get(name.rsplit(".", 1)[-1], "application/octet-stream")
    return t


def search_row(t):
    return {"tenderID": t["tenderID"], "title": t.get("title", ""), "status": t.get("status"),
            "tender_value": t.get("value", {}), "tenderPeriod": t.get("tenderPeriod", {}),
            "procuringEntity": t.get("procuringEntity", {}), "classification": t.get("items", [{}])[0].get("classification", {}),
            "procurementMethodType": t.get("procurementMethodType", "")}


def instance(schema, name="", position=0):
    """A value that satisfies a JSON schema, for the fake AI's answers; an "index" counts the
    elements of its list from 0, and an offer is a model's estimate in hryvnia, without a page."""
    if not isinstance(schema, dict):
        return "Тестова відповідь"
    if name == "source" and "estimate" in schema.get("enum", []):
        return "estimate"
    if name == "url":
        return ""
    if "enum" in schema:
        return schema["enum"][0]
    if "const" in schema:
        return schema["const"]
    for key in ("anyOf", "oneOf"):
        if key in schema:
            opts = [o for o in schema[key] if o.get("type") != "null"] or schema[key]
            return instance(opts[0], name, position)
    t = schema.get("type")
    if isinstance(t, list):
        t = next((x for x in t if x != "null"), "string")
    if t == "object" or "properties" in schema:
        return {k: instance(v, k, position) for k, v in schema.get("properties", {}).items()}
    if t == "array":
        return [instance(schema.get("items", {}), name, k) for k in range(2)]
    if name == "currency":
        return "UAH"  # an offer the estimate can cost
    if name == "country_code":
        return "UA"
    if name == "unit_price":
        return 123456.78  # an amount as wide as the tables meet
    if t == "integer" and name == "index":
        return position
    if t == "integer":
        return max(1, schema.get("minimum", 1))
    if t == "number":
        return max(1.5, schema.get("minimum", 1.5))
    if t == "boolean":
        return True
    return "Тестова відповідь (%s)" % name if name else "Тестова відповідь"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("fake_world: " + fmt % args + "\n")

    def reply(self, status, body, ctype="application/json"):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_GET(self):
        path = urlparse(self.path).path
        if path.startswith("/api/tenders/") and path.endswith("/summary"):
            tid = path[len("/api/tenders/"):-len("/summary")]
            for t in TENDERS:
                if t["tenderID"] == tid:
                    return self.reply(200, json.dumps({"id": t["id"], "tenderID": tid}))
        if path.startswith("/api/2.5/tenders/"):
            tid = path[len("/api/2.5/tenders/"):]
            for t in TENDERS:
                if t["id"] == tid:
                    return self.reply(200, json.dumps({"data": with_local_documents(t)}, ensure_ascii=False))
        if path.startswith("/docs/") and os.path.basename(path) in DOC_FILES:
            name = os.path.basename(path)
            with open(os.path.join(DOCS, name), "rb") as f:
                return self.reply(200, f.read(), TYPES.get(name.rsplit(".", 1)[-1], "application/octet-stream"))
        self.reply(404, '{"error":"not found"}')

    def do_POST(self):
        path = urlparse(self.path).path
        raw = self.body()
        if path.startswith("/api/search/tenders"):
            rows = [search_row(t) for t in TENDERS]
            return self.reply(200, json.dumps({"total": len(rows), "data": rows}, ensure_ascii=False))
        if path.startswith("/api/search/contracts"):
            return self.reply(200, '{"total":0,"data":[]}')
        if path == "/v1/chat/completions":
            time.sleep(float(os.environ.get("FAKE_WORLD_AI_DELAY") or 0))
            req = json.loads(raw or b"{}")
            fmt = req.get("response_format") or {}
            schema = (fmt.get("json_schema") or {}).get("schema")
            content = json.dumps(instance(schema), ensure_ascii=False) if schema else "Тестова відповідь моделі."
            usage = {"prompt_tokens": 1200, "completion_tokens": 300}
            if req.get("stream"):
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                for i in range(0, len(content), 40):
                    ev = {"choices": [{"delta": {"content": content[i:i + 40]}}]}
                    self.wfile.write(("data: " + json.dumps(ev, ensure_ascii=False) + "\n\n").encode())
                self.wfile.write(("data: " + json.dumps({"choices": [], "usage": usage}) + "\n\n").encode())
                self.wfile.write(b"data: [DONE]\n\n")
                self.close_connection = True
                return
            return self.reply(200, json.dumps({"choices": [{"message": {"content": content}}], "usage": usage},
                                              ensure_ascii=False))
        self.reply(404, '{"error":"not found"}')


def main():
    if sys.argv[1:2] == ["--env"]:
        port = sys.argv[2] if len(sys.argv) > 2 else "8765"
        for s in SERVICES:
            print("export ZT_BASE_%s=http://127.0.0.1:%s" % (s.upper(), port))
        return
    global PORT
    PORT = int(sys.argv[1]) if len(sys.argv) > 1 else 8765
    ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()


if __name__ == "__main__":
    main()
