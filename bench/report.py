#!/usr/bin/env python3
"""Turns the figures of process_bench and json_bench into bench/REPORT.md, a PNG plot and a
short summary on standard output. Every goal is a ratio taken within one run."""

import argparse
import datetime
import json
import os
import platform
import subprocess

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

MIB = 1024 * 1024
LIBRARIES = ["kestrovin", "nlohmann", "rapidjson", "simdjson"]
INPUTS = [
    ("typical_request", "(a) typical request"),
    ("request_1mib", "(b) 1 MiB request"),
    ("answer_10mib", "(c) 10 MiB bridge answer"),
]


class Goals:
    """Collects one row per goal: what, measured, goal, met."""

    def __init__(self):
        self.rows = []

    def add(self, what, value, goal, met, shown):
        self.rows.append((what, shown(value) if value is not None else "n/a", goal,
                          "n/a" if value is None else ("met" if met(value) else "MISSED")))

    def info(self, what, value, shown):
        """A figure shown beside the goals for reference, with no target of its own."""
        self.rows.append((what, shown(value) if value is not None else "n/a", "none",
                          "for reference"))


def fmt_ratio(x):
    return f"{x:.2f}x"


def load(path):
    with open(path) as f:
        return json.load(f)


def section_error(section):
    if section is None:
        return "not run"
    return section.get("error")


# --- process-level sections -----------------------------------------------------------

STARTUP_GOAL = 1.10


def startup_md(s, goals):
    err = section_error(s)
    if err:
        goals.add("Start-up median vs minimal C host", None, f"<= {STARTUP_GOAL}x", None, str)
        return [f"Not measured: {err}", ""]
    host, mini = s["host_ns"], s["minimal_ns"]
    ratio = host["median"] / mini["median"]
    goals.add("Start-up median vs minimal C host", ratio, f"<= {STARTUP_GOAL}x",
              lambda r: r <= STARTUP_GOAL, fmt_ratio)
    objects = s.get("host_shared_objects", [])
    mini_objects = s.get("minimal_shared_objects", [])
    lines = [
        "Spawn with pipes, one ping frame, the whole answer, close stdin, reap; "
        f"{host['runs']} runs of each program, interleaved.",
        "",
        "| Program | median | p90 | min |",
        "|---|---|---|---|",
        f"| kestrovin-native-host | {host['median'] / 1e6:.3f} ms | {host['p90'] / 1e6:.3f} ms "
        f"| {host['min'] / 1e6:.3f} ms |",
        f"| minimal C host | {mini['median'] / 1e6:.3f} ms | {mini['p90'] / 1e6:.3f} ms "
        f"| {mini['min'] / 1e6:.3f} ms |",
        f"| **host / minimal** | **{ratio:.2f}x** | {host['p90'] / mini['p90']:.2f}x | "
        f"{host['min'] / mini['min']:.2f}x |",
    ]
    static = s.get("static_host_ns")
    if static:
        lines += [
            f"| experiment: the host linked fully statically | {static['median'] / 1e6:.3f} ms | "
            f"{static['p90'] / 1e6:.3f} ms | {static['min'] / 1e6:.3f} ms |",
            f"| static host / minimal | {static['median'] / mini['median']:.2f}x | "
            f"{static['p90'] / mini['p90']:.2f}x | {static['min'] / mini['min']:.2f}x |",
        ]
    lines.append("")
    if isinstance(objects, list):
        lines.append(f"Shared objects mapped by the host once it has answered: {len(objects)} "
                     f"({', '.join(os.path.basename(o) for o in objects)}); the minimal C host: "
                     f"{len(mini_objects)} ({', '.join(os.path.basename(o) for o in mini_objects)}).")
        lines.append("")
    return lines


def throughput_md(s, goals):
    err = section_error(s)
    if err:
        goals.add("Throughput vs minimal C host", None, ">= 1.5x", None, str)
        return [f"Not measured: {err}", ""]
    host, mini = s["host_msgs_per_s"], s["minimal_msgs_per_s"]
    ratio = host["median"] / mini["median"]
    goals.add("Throughput vs minimal C host", ratio, ">= 1.5x", lambda r: r >= 1.5, fmt_ratio)
    return [
        f"{s['messages']:,} pings written back to back on one connection while the answers are "
        f"read; {host['runs']} rounds of each program, interleaved; medians.",
        "",
        "| Program | messages/s (median) | min | max |",
        "|---|---|---|---|",
        f"| kestrovin-native-host | {host['median']:,.0f} | {host['min']:,.0f} | "
        f"{max(host['samples']):,.0f} |",
        f"| minimal C host | {mini['median']:,.0f} | {mini['min']:,.0f} | "
        f"{max(mini['samples']):,.0f} |",
        f"| **ratio** | **{ratio:.2f}x** | | |",
        "",
    ]


RELAY_GOAL = 1.5  # host / minimal C relay, every answer


def percentile(summary, q):
    samples = summary["samples"]
    return samples[min(len(samples) - 1, int(q * (len(samples) - 1) + 0.5))]


def relay_md(s, goals):
    err = section_error(s)
    if err:
        goals.add("Relay round trip vs minimal C relay", None, f"<= {RELAY_GOAL}x", None, str)
        return [f"Not measured: {err}", ""]
    lines = [
        "One long-lived host relays `bridge` GETs to a loopback HTTP server, and so does one "
        "long-lived minimal C relay (`bench/minimal_relay.c`: the host's system calls, from the "
        "request frame to the answer frame, with the body passed on unchecked as `data`: the "
        "floor under any relay); the same GET goes straight to the same server from the "
        "benchmark (fresh connection, same headers), and a ping goes to the host. Each round "
        "takes every answer in turn, and for each answer the four in rotating order, after "
        "warm-up rounds; the status answer has four of each per round. Round trip: request "
        "frame written to answer frame read. The declaration-order answers hold the same "
        "values with every object's members in the order an application declares them, which "
        "the relay must sort. Path: how the host made the answer's compact text (as sent: the "
        "bridge's bytes passed on unchanged; rewritten: the scanner rebuilt parts of it).",
        "",
        "| Answer | path | minimal relay (floor) | host | direct GET | **host / floor** "
        "| host / direct | host p10-p90 | floor p10-p90 | ping on the host |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    for name, r in s.items():
        h, d, f = r["host_ns"], r["direct_ns"], r["floor_ns"]
        ratio = h["median"] / f["median"]
        direct_ratio = h["median"] / d["median"]
        label = f"{name}, {r['answer_bytes']:,} B, {r['path']}"
        goals.add(f"Relay round trip, host / minimal C relay ({label})", ratio,
                  f"<= {RELAY_GOAL}x", lambda x: x <= RELAY_GOAL, fmt_ratio)
        lines.append(f"| {name} ({r['answer_bytes']:,} B) | {r['path']} | "
                     f"{f['median'] / 1e3:,.0f} µs | {h['median'] / 1e3:,.0f} µs | "
                     f"{d['median'] / 1e3:,.0f} µs | **{ratio:.2f}x** | {direct_ratio:.2f}x | "
                     f"{percentile(h, 0.1) / 1e3:,.0f}-{percentile(h, 0.9) / 1e3:,.0f} µs | "
                     f"{percentile(f, 0.1) / 1e3:,.0f}-{percentile(f, 0.9) / 1e3:,.0f} µs | "
                     f"{r['ping_ns']['median'] / 1e3:.0f} µs |")
    for name, r in s.items():
        goals.info(f"Relay round trip, host / direct GET ({name})",
                   r["host_ns"]["median"] / r["direct_ns"]["median"], fmt_ratio)
    lines += ["", "A direct GET leaves out what every relay pays: the two pipe hops and the copy "
              "of the answer through the browser's pipe. The minimal relay pays them and nothing "
              "more, so host / floor is what the host's own work on the answer costs: its check "
              "and its canonical form. Host / direct is shown for reference.", ""]
    return lines


MEMORY_CASES = [
    ("minimal_ping", "minimal C host, one ping", None),
    ("host_ping", "host, one ping", None),
    ("ping_1mib_frame", "host, 1 MiB request frame (ping with a 1 MiB payload)", 8),
    ("relay_1mib_request", "host, 1 MiB `bridge` POST relayed", 8),
    ("relay_10mib_answer", "host, 10 MiB bridge answer relayed", 24),
    ("relay_10mib_zeros", "host, 10 MiB answer of the worst shape, [0,0,...], relayed", 64),
]


def memory_md(s, goals):
    err = section_error(s)
    if err:
        return [f"Not measured: {err}", ""]
    lines = [
        "Peak resident set (VmHWM) of a fresh process once it has written its answer.",
        "",
        "| Case | peak RSS | goal |",
        "|---|---|---|",
    ]
    for key, label, goal in MEMORY_CASES:
        r = s.get(key, {"error": "not run"})
        if "error" in r:
            lines.append(f"| {label} | error: {r['error'][:120]} | {goal or ''} |")
            if goal:
                goals.add(f"Peak RSS, {label}", None, f"<= {goal} MiB", None, str)
            continue
        mib = r["median"] / 1024
        lines.append(f"| {label} | {mib:.1f} MiB | {f'<= {goal} MiB' if goal else ''} |")
        if goal:
            goals.add(f"Peak RSS, {label}", mib, f"<= {goal} MiB", lambda m, g=goal: m <= g,
                      lambda m: f"{m:.1f} MiB")
    lines.append("")
    return lines


TRUST_GOAL_US = 10


def trust_md(s, relay, goals):
    err = section_error(s)
    if err:
        goals.add("Ownership check per exchange", None, f"<= {TRUST_GOAL_US} µs", None, str)
        return [f"Not measured: {err}", ""]
    check = s["check_accepted_ns"]["median"] / 1e3
    goals.add("Ownership check per exchange (median)", check, f"<= {TRUST_GOAL_US} µs",
              lambda x: x <= TRUST_GOAL_US, lambda x: f"{x:.1f} µs")
    rows = [
        ("connection_ns", "a loopback connection: connect, accept, close (every exchange pays it)"),
        ("check_accepted_ns", "ownership check, the bridge has accepted the connection"),
        ("check_queued_ns", "ownership check, the connection still in the bridge's queue"),
        ("proc_net_ns", "the same answer from /proc/net/tcp (the fallback; its length grows "
                        "with the machine's sockets)"),
        ("exchange_ns", "a small HTTP exchange on a made connection: request sent and read, "
                        "answer sent and read"),
        ("door_connection_ns", "libkestrovin-desktop's door, the connection: arrived on "
                               "127.0.0.1, the other end this user's"),
        ("door_request_ns", "the door, one request: the connection's checks, Host, no Origin, "
                            "the bearer token read from its file and compared"),
    ]
    lines = [
        "Before it sends the bridge a byte the host asks the kernel who holds the other end "
        "of the connection (one socket-diagnostics question on a socket kept for the process). "
        f"Each sample on a fresh connection to a listener of the benchmark; run as "
        f"{'root' if s.get('as_root') else 'a normal user'}.",
        "",
        "| What | median | p90 |",
        "|---|---|---|",
    ]
    for key, label in rows:
        r = s.get(key)
        if r is None:  # a run from before the figure existed
            continue
        lines.append(f"| {label} | {r['median'] / 1e3:,.1f} µs | {r['p90'] / 1e3:,.1f} µs |")
    if "door_request_ns" in s:
        door = s["door_request_ns"]["median"]
        request = s["connection_ns"]["median"] + s["exchange_ns"]["median"]
        goals.info("Door per request / the request itself (connection and exchange)",
                   door / request, fmt_ratio)
        lines += ["", f"The desktop application's door checks one request in "
                  f"{door / 1e3:,.1f} µs; the request itself (a fresh connection and a small "
                  f"exchange) takes {request / 1e3:,.1f} µs."]
    if not section_error(relay) and "status" in relay:
        status = relay["status"]["host_ns"]["median"] / 1e3
        goals.info("Ownership check / relayed status request", check / status, fmt_ratio)
        lines += ["", f"Against the relay of the status answer ({status:,.0f} µs round trip), "
                  f"the check is {100 * check / status:.1f}% of the request."]
    lines.append("")
    return lines


# --- JSON -----------------------------------------------------------------------------

def json_figures(bench):
    """{(op, input, library): MB/s median} and {(op, input, library): error}."""
    speed, errors = {}, {}
    for b in bench.get("benchmarks", []):
        op, inp, lib = b["run_name"].split("/")
        if b.get("error_occurred"):
            errors[(op, inp, lib)] = b.get("error_message", "error")
        elif b.get("aggregate_name") == "median":
            speed[(op, inp, lib)] = b["bytes_per_second"] / 1e6
    return speed, errors


def json_md(bench, goals):
    speed, errors = json_figures(bench)
    context = bench.get("context", {})
    lines = [
        "Google Benchmark, medians of repetitions run in random order. MB/s = input text bytes "
        "per second of CPU time (10^6; CPU time rather than wall time, because the machine is "
        "shared). Readers build their DOM (RapidJSON `Document::Parse` with default "
        "flags; simdjson `dom::parser` reused across iterations, padded copy made outside the "
        "timing). Writers write their own DOM back as compact text (RapidJSON `Writer`, "
        "simdjson `minify`, nlohmann `dump()`).",
        "",
    ]
    for inp, label in INPUTS:
        lines.append(f"- {label}: {int(context.get('bytes/' + inp, 0)):,} bytes; canonical "
                     f"(nlohmann writes it back unchanged): {context.get('canonical/' + inp, '?')}; "
                     f"the host's reader and writer give it back: "
                     f"{context.get('round_trip/' + inp, '?')}.")
    lines.append(f"- Error texts of the host's reader on a few broken texts: "
                 f"{context.get('error_texts', '?')}.")
    lines += ["", "| Operation | Input | kestrovin | nlohmann | RapidJSON | simdjson | vs nlohmann "
              "| vs RapidJSON | vs simdjson |", "|---|---|---|---|---|---|---|---|---|"]
    for op in ("read", "write"):
        for inp, label in INPUTS:
            cells = []
            for lib in LIBRARIES:
                if (op, inp, lib) in speed:
                    cells.append(f"{speed[(op, inp, lib)]:,.0f}")
                else:
                    cells.append("error" if (op, inp, lib) in errors else "n/a")
            k = speed.get((op, inp, "kestrovin"))
            ratios = []
            for lib in LIBRARIES[1:]:
                other = speed.get((op, inp, lib))
                ratios.append(f"{k / other:.2f}x" if k and other else "n/a")
            lines.append(f"| {op} | {label} | " + " | ".join(cells) + " | " + " | ".join(ratios)
                         + " |")
            if op == "read" and inp != "typical_request":
                n = speed.get((op, inp, "nlohmann"))
                goals.add(f"JSON reader vs nlohmann, {label}", k / n if k and n else None,
                          ">= 3x", lambda x: x >= 3, fmt_ratio)
            # The issue "Relay at the speed of the pipe": at least RapidJSON's speed for
            # reading, a fifth more for writing, on every input, in the same run.
            r = speed.get((op, inp, "rapidjson"))
            role, target = ("reader", 1.0) if op == "read" else ("writer", 1.2)
            goals.add(f"JSON {role} vs RapidJSON, {label}", k / r if k and r else None,
                      f">= {target:.1f}x", lambda x, t=target: x >= t, fmt_ratio)
    for key, message in sorted(errors.items()):
        lines.append(f"\n`{'/'.join(key)}` did not run: {message}")
    lines.append("")
    return lines


# --- plot -----------------------------------------------------------------------------

def plot(process, bench, path):
    fig, axes = plt.subplots(2, 3, figsize=(16, 9))
    fig.suptitle("kestrovin-native-host benchmarks (one run, interleaved)")

    ax = axes[0][0]
    s = process.get("startup", {})
    if not section_error(s):
        keys = [("host_ns", "host"), ("minimal_ns", "minimal C"), ("static_host_ns", "static host\n(experiment)")]
        keys = [(k, label) for k, label in keys if k in s]
        data = [[x / 1e6 for x in s[k]["samples"]] for k, _ in keys]
        ax.boxplot(data, labels=[label for _, label in keys], showfliers=False)
    ax.set_title("Start-up: spawn, ping, exit (ms)")

    ax = axes[0][1]
    s = process.get("throughput", {})
    if not section_error(s):
        values = [s["host_msgs_per_s"]["median"], s["minimal_msgs_per_s"]["median"]]
        ax.bar(["host", "minimal C"], values, color=["tab:blue", "tab:gray"])
    ax.set_title("Throughput: pipelined pings (messages/s)")

    ax = axes[0][2]
    s = process.get("relay", {})
    if not section_error(s):
        data, labels = [], []
        for name, r in s.items():
            for key, label in (("floor_ns", "floor"), ("host_ns", "host"), ("direct_ns", "direct"),
                               ("ping_ns", "ping")):
                data.append([x / 1e3 for x in r[key]["samples"]])
                labels.append(f"{name}\n{label}")
        ax.boxplot(data, labels=labels, showfliers=False)
        ax.set_yscale("log")
        ax.tick_params(axis="x", labelsize=5, rotation=90)
    ax.set_title("Relay round trip: minimal relay, host, direct GET, ping (µs, log)")

    speed, _ = json_figures(bench)
    for col, op in ((0, "read"), (1, "write")):
        ax = axes[1][col]
        width = 0.2
        for i, lib in enumerate(LIBRARIES):
            values = [speed.get((op, inp, lib), 0) for inp, _ in INPUTS]
            ax.bar([x + i * width for x in range(len(INPUTS))], values, width, label=lib)
        ax.set_xticks([x + 1.5 * width for x in range(len(INPUTS))])
        ax.set_xticklabels([label for _, label in INPUTS], fontsize=8)
        ax.set_title(f"JSON {op} (MB/s)")
        ax.legend(fontsize=8)

    ax = axes[1][2]
    s = process.get("memory", {})
    if not section_error(s):
        labels, values, limits = [], [], []
        for key, _, goal in MEMORY_CASES:
            r = s.get(key, {})
            labels.append(key.replace("_", "\n", 1))
            values.append(r["median"] / 1024 if "median" in r else 0)
            limits.append(goal)
        bars = ax.bar(labels, values, color="tab:blue")
        for bar, goal in zip(bars, limits):
            if goal:
                ax.hlines(goal, bar.get_x(), bar.get_x() + bar.get_width(), colors="red")
        ax.tick_params(axis="x", labelsize=7)
    ax.set_title("Peak RSS (MiB; red: goal)")

    fig.tight_layout()
    fig.savefig(path, dpi=80)


# --- the report -----------------------------------------------------------------------

def machine_lines(host_binary, process):
    def run(*cmd):
        try:
            return subprocess.run(cmd, capture_output=True, text=True, check=False).stdout.strip()
        except OSError:
            return ""

    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    load = os.getloadavg()
    started = process.get("started_at")
    when = datetime.datetime.fromtimestamp(started) if started else datetime.datetime.now()
    start_load = " / ".join(process.get("load_average_at_start", "? ? ?").split()[:3])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    commit = run("git", "-C", root, "rev-parse", "--short", "HEAD")
    dirty = run("git", "-C", root, "status", "--porcelain", "--untracked-files=no")
    size = os.path.getsize(host_binary) if os.path.exists(host_binary) else 0
    return [
        f"- Run: {when.strftime('%Y-%m-%d %H:%M')}; tree {commit}"
        f"{' with uncommitted changes' if dirty else ''}.",
        f"- Machine: {cpu}, {os.cpu_count()} cores, Linux {platform.release()}; load average "
        f"{start_load} when the run started, {load[0]:.2f} / {load[1]:.2f} / {load[2]:.2f} "
        "when this report was written (shared machine: absolute times are noise, ratios "
        "within the run are the figures).",
        f"- Host: Release build (`-O3`), C++ runtime linked statically, {size / 1024:.0f} KiB.",
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--process", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("--host", default="")
    parser.add_argument("--analysis", default="")
    parser.add_argument("--report", required=True)
    parser.add_argument("--plot", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()

    process, bench = load(args.process), load(args.json)
    goals = Goals()
    body = ["## Start-up (one-off `sendNativeMessage`)", ""]
    body += startup_md(process.get("startup"), goals)
    body += ["## Throughput (one `connectNative` port)", ""]
    body += throughput_md(process.get("throughput"), goals)
    body += ["## JSON reader and writer", ""]
    body += json_md(bench, goals)
    body += ["## Relay (`bridge` action)", ""]
    body += relay_md(process.get("relay"), goals)
    body += ["## Memory", ""]
    body += memory_md(process.get("memory"), goals)
    body += ["## Trust (the owner of the bridge's end)", ""]
    body += trust_md(process.get("trust"), process.get("relay"), goals)

    summary = ["| Goal | measured | target | |", "|---|---|---|---|"]
    summary += [f"| {w} | {v} | {g} | {m} |" for w, v, g, m in goals.rows]

    report = ["# kestrovin-native-host benchmarks", "",
              "Generated by `bench/run.sh`; do not edit by hand (the analysis at the end comes "
              "from `bench/analysis.md`).", ""]
    if args.quick:
        report += ["**Quick run: a smoke test of the harness, too few runs to mean much.**", ""]
    report += machine_lines(args.host, process) + ["", "## Goals", ""] + summary + [""]
    report += [f"![benchmarks]({os.path.basename(args.plot)})", ""] + body
    if args.analysis and os.path.exists(args.analysis):
        with open(args.analysis) as f:
            report += [f.read().rstrip(), ""]
    with open(args.report, "w") as f:
        f.write("\n".join(report))
    plot(process, bench, args.plot)

    width = max(len(w) for w, *_ in goals.rows) if goals.rows else 10
    print("kestrovin-native-host benchmarks (ratios within one run)")
    for w, v, g, m in goals.rows:
        print(f"  {w:<{width}}  {v:>10}  goal {g:<9} {m}")
    print(f"report: {args.report}\nplot:   {args.plot}")


if __name__ == "__main__":
    main()
