#!/usr/bin/env python3
"""Turns the results of scripts/bench.sh into the Markdown report.

report.py RESULTS            the whole report, from every result in RESULTS
report.py --update REPORT RESULTS
                             REPORT with the sections of the programs in RESULTS
                             replaced (or added); the other sections stay
"""
import json
import os
import platform
import sys


def human_time(value, unit):
    return f"{value:,.1f} {unit}"


def human_rate(bytes_per_second):
    for unit, size in (("GB/s", 1e9), ("MB/s", 1e6), ("kB/s", 1e3)):
        if bytes_per_second >= size:
            return f"{bytes_per_second / size:,.2f} {unit}"
    return f"{bytes_per_second:,.0f} B/s"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


SKIPPED_KEYS = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
                "iterations", "real_time", "cpu_time", "time_unit", "bytes_per_second",
                "items_per_second", "family_index", "per_family_instance_index", "label",
                "aggregate_name", "aggregate_unit", "error_occurred", "error_message"}


def machine():
    return f"{cpu_model()}, {os.cpu_count()} cores, {platform.system()} {platform.release()}"


def load_average():
    try:
        return " ".join(open("/proc/loadavg").read().split()[:3])
    except OSError:
        return "unknown"


def header():
    lines = ["# Benchmark report", "",
             "Made by `scripts/bench.sh`; every figure stands beside its reference, measured",
             "in the same run on the same machine. Rows come in the order the programs",
             "register them: each of our operations next to the bare library doing the same work.",
             "",
             f"- Machine: {machine()}",
             f"- Load average when the report was written: {load_average()}"]
    return "\n".join(lines) + "\n"


def skipped_row(bench, columns):
    """A table row for a benchmark that did not run, with its reason."""
    return (f"| {bench['name']} | skipped: {bench.get('error_message', '')} |"
            + " |" * (columns - 2))


def generic_table(data):
    lines = ["| benchmark | time | throughput | counters |", "|---|---:|---:|---|"]
    for bench in data.get("benchmarks", []):
        if bench.get("error_occurred"):
            lines.append(skipped_row(bench, 4))
            continue
        rate = human_rate(bench["bytes_per_second"]) if "bytes_per_second" in bench else ""
        counters = ", ".join(f"{key} {value:,.3g}" for key, value in bench.items()
                             if key not in SKIPPED_KEYS and isinstance(value, (int, float)))
        if bench.get("label"):
            counters = (bench["label"] + ("; " if counters else "")) + counters
        lines.append(f"| {bench['name']} | {human_time(bench['real_time'], bench['time_unit'])} "
                     f"| {rate} | {counters} |")
    return lines


def ms(value):
    return f"{value / 1000:,.2f} s" if value >= 10000 else f"{value:,.1f} ms"


CURRENT_FLOWS_NOTE = """\
Today's flow of each service resolves one share through a relay that delays
every chunk by the one-way delay and every new connection by a round trip,
in front of the emulator (behind a front that keeps connections open, as the
services' servers do). Beside it, bare libcurl replays the very exchanges of
that resolve on one handle, one connection per host.

Round trips are counted from what the relay and the emulator saw: a new
connection costs two (TCP, then TLS 1.3), a request one. The minimum puts
every request on one connection per host (2 × hosts + requests); the flow's
own count is 2 × connections + requests. Minimum time at delay d: minimum
round trips × 2d plus the bare replay's time at 0 ms (client and servers'
own work). At 0 ms the minimum is the bare replay, so that row's ratio is the
flow beside bare libcurl doing the same exchanges."""


def current_flows_section(data):
    lines = [CURRENT_FLOWS_NOTE, "",
             "| flow | one-way delay | resolve | bare libcurl | minimum | ratio "
             "| round trips: minimum / flow | connections (hosts) | requests |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    batch = []
    notes = {}
    for bench in data.get("benchmarks", []):
        name = bench["name"].split("/")
        if bench.get("error_occurred"):
            lines.append(skipped_row(bench, 9))
            continue
        if "wall_s" in bench:
            batch.append(bench)
            continue
        lines.append(
            f"| {name[0]} | {bench['delay_ms']:.0f} ms | {ms(bench['resolve_ms'])} "
            f"| {ms(bench['bare_ms'])} | {ms(bench['minimum_ms'])} | {bench['ratio']:.3f} "
            f"| {bench['rtt_min']:.0f} / {bench['rtt_flow']:.0f} "
            f"| {bench['connections']:.0f} ({bench['hosts']:.0f}) | {bench['requests']:.0f} |")
        notes.setdefault(name[0], bench)
    if notes:
        lines.append("")
    for flow, bench in notes.items():
        surplus = bench["connections"] - bench["hosts"]
        wait = bench.get("forced_wait_ms", 0)
        if wait > 0:
            lines.append(f"- {flow}: the service forces a wait of {wait:,.0f} ms before its next "
                         "request; the minimum counts it.")
        if surplus > 0:
            noun = "connection" if surplus == 1 else "connections"
            lines.append(f"- {flow}: {surplus:.0f} {noun} beyond one per host, "
                         f"{2 * surplus:.0f} round trips above the minimum; the servers "
                         "keep connections open, so the flow opened these itself.")
        if wait <= 0 and surplus <= 0:
            lines.append(f"- {flow}: every request on one connection per host; no wait forced.")
    if batch:
        lines += batch_table(batch, data)
    return lines


BATCH_NOTE = """\
Batches through the real `morvane-cli` at 25 ms one way. The shares of a run
share their connections (the run's connection caches: one per worker that
ran at once, each keeping its connections and name lookups; cookies and TLS
sessions stay each share's), so connections are bounded by hosts × jobs
instead of 2 per share. `reference` is shares ÷ jobs × one resolve of a
`-j 1` run over 8 shares (start-up included); `-j 1 whole` is that run scaled
to all the shares, and `jobs ratio` the batch beside it."""

BATCH_NOTES = """\
- Earlier run of the 200 Lanzou shares, before the shares shared
  connections: 400 connections (2 per share); Chengtong, before its share
  page went out on a shared connection, 208.
- Baidu: today's flow carries its own cookies, so its shares go side by side
  from their first look at the share page on; only the first share of a run
  looks alone, while the resolver does not yet know whether pan.baidu.com
  serves the older pages (whose flow keeps cookies from one resolve to the
  next and so runs one share at a time). With 16 shares that first look is
  most of the distance to the reference.
- Pacing kept by every run: at most 8 requests in flight per host; Lanzou's
  folder listings 1 s apart across the run; a Baidu share's calls of the
  link interface (5 files a call) 1 s apart, other shares asking beside it
  (one gap for the whole run made 16 shares with links take 15.8 s with
  `-j 8` as with `-j 1`, jobs ratio 1.02); Chengtong's 429 pause
  process-wide.
- Shared connection cache through libcurl's share interface
  (`CURL_LOCK_DATA_CONNECT`) was not taken: libcurl 7.88 does not support
  one connection cache used by handles on several threads at once (its own
  documentation), and an easy handle takes one share object only, which
  already holds the share's cookies, so TLS sessions and the connection
  cache cannot join it without taking cookies out of libcurl's cookie engine.
  Whole per-worker caches reach hosts × jobs connections (the rows above),
  the figure a shared cache would give."""

BATCH_LABELS = {"Lanzou": "Lanzou shares", "Chengtong": "Chengtong shares",
                "Baidu list": "Baidu shares, --list", "Baidu links": "Baidu shares, links"}


def run_load(data):
    """The load average as the program started, from Google Benchmark's context."""
    load = data.get("context", {}).get("load_avg") or []
    return " ".join(f"{value:.2f}" for value in load) or "unknown"


def batch_table(batch, data):
    lines = ["", BATCH_NOTE, "", f"Load average as the program started: {run_load(data)}.",
             "", "| batch | wall | reference: shares / jobs × one resolve | ratio (goal ≤ 1.10) "
             "| one resolve (-j 1) | connections | hosts × jobs | -j 1 whole | jobs ratio "
             "| requests |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for bench in batch:
        name = bench["name"].split("/")
        label = BATCH_LABELS.get(name[1], name[1])
        jobs_ratio = f"{bench['jobs_ratio']:.3f}"
        if name[1].startswith("Baidu") and bench["shares"] == 16:
            jobs_ratio = f"**{jobs_ratio}** (goal ≤ 0.2)"
        lines.append(
            f"| {bench['shares']:.0f} {label}, -j {bench['jobs']:.0f} | {bench['wall_s']:.2f} s "
            f"| {bench['reference_s']:.2f} s | {bench['ratio']:.3f} "
            f"| {bench['one_resolve_ms']:.0f} ms | {bench['connections']:.0f} "
            f"| {bench['connections_reference']:.0f} | {bench['single_s']:.1f} s "
            f"| {jobs_ratio} | {bench['requests']:,.0f} |")
    return lines + ["", BATCH_NOTES]


BATCH_2000_NOTE = """\
2,000 shares (Chengtong's older pages) through the real `morvane-cli` with
`-j 8` against the emulator, every answer 25 ms late; reference: 2,000 ÷ 8
× one resolve of a `-j 1` run over fewer shares (start-up included). The
child's peak threads (goal ≤ jobs + 4) are polled from /proc and its peak
resident memory (goal ≤ 60 MB) comes from wait4(); the run's workers take
folder files too."""


def batch_2000_section(data):
    return [BATCH_2000_NOTE, "", f"Load average as the program started: {run_load(data)}.",
            ""] + generic_table(data)


SERVE_NOTE = """\
A real `morvane-cli serve` child streams the emulator's Chengtong file
(13.5 MiB; its link needs a Referer and a User-Agent) to libcurl. Beside
each figure, its reference from the same run: libcurl fetching the direct
link with those header lines (`ratio` is direct time over streamed time,
goal 0.9 or more); the first byte through the stream beside the first byte
after the service's 302 to the same link (`added_ms`); and the service's
peak resident memory after 16 streams at once (goal 64 MB or less).

On loopback the emulator serves hundreds of MiB/s and everything shares two
cores, so the stream's second TLS session and second socket are the whole
difference. libcurl hands an https body over one TLS record (16 KiB) at a
time; the service gathers those into pieces of 256 KiB before writing to the
client, which took the ratio from 0.58–0.85 (one write per record) to
0.86–1.0 on a machine busy with other builds and 1.04 on a quiet one. The
figure moves with the machine's load, as both downloads share its two cores
with the emulator."""


def serve_section(data):
    return [SERVE_NOTE, ""] + generic_table(data)


FOLDER_NOTE = """\
A folder share of 100 files per service, resolved by the real `morvane-cli`
with `-j 8` through the relay that adds 25 ms one way (as in
current_flows_bench). Reference: one file's resolve × 100 ÷ 8, the one file
being a share of one file of the same shape resolved with `-j 1` in its own
process (mean of 3, new connections included), plus the command line's
start-up (`--version`, same run). Pace floor: start-up + (paced requests −
1) × the service's gap; the paced ratio is wall ÷ the larger of reference and
floor.

The pace in force, shared by every worker of the run: at most 8 requests in
flight to one host; Lanzou's folder listing pages (50 files a page, then a
page that answers "no more") at least 1 s apart; Baidu's link interface, 5
files a call, one share's calls at least 1 s apart (100 files: 20 calls, at
least 19 s), other shares asking beside it;
Chengtong no gap, at most 8 files of a folder asked for at once, and after a
429 a pause of the whole process (none was answered here). A folder run
reuses its connections across files while each one-file reference opens its
own, so a ratio under 1 is the connections saved."""


def folder_section(data):
    lines = [FOLDER_NOTE, "",
             "| folder, -j 8, 25 ms one way | wall | reference: one file × 100 ÷ 8 | ratio "
             "| pace floor (paced requests) | wall ÷ max(reference, floor) | one file "
             "| connections | requests |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for bench in data.get("benchmarks", []):
        name = bench["name"].split("/")
        if bench.get("error_occurred"):
            lines.append(skipped_row(bench, 9))
            continue
        lines.append(
            f"| {name[1]}, {bench['files']:.0f} files | {bench['wall_s']:.2f} s "
            f"| {bench['reference_s']:.2f} s | {bench['ratio']:.3f} "
            f"| {bench['pace_floor_s']:.2f} s ({bench['paced_requests']:.0f}) "
            f"| {bench['paced_ratio']:.3f} | {bench['one_file_ms']:.0f} ms "
            f"| {bench['connections']:.0f} | {bench['requests']:.0f} |")
    return lines


SECTIONS = {"batch_bench": batch_2000_section, "current_flows_bench": current_flows_section,
            "folder_bench": folder_section, "serve_bench": serve_section}


def section(name, data):
    lines = [f"## {name}", ""] + SECTIONS.get(name, generic_table)(data)
    return "\n".join(lines) + "\n"


KEPT = "Kept from an earlier run"


def kept(text, earlier_header):
    """A section of an earlier report, marked with the machine it was measured on."""
    if KEPT in text:
        return text
    facts = {}
    for line in earlier_header.splitlines():
        for key, prefix in (("machine", "- Machine: "),
                            ("load", "- Load average when the report was written: ")):
            if line.startswith(prefix):
                facts[key] = line[len(prefix):].strip()
    title, _, rest = text.partition("\n")
    note = (f"{KEPT}: {facts.get('machine', 'another machine')}, load average "
            f"{facts.get('load', 'unknown')}.")
    return f"{title}\n\n{note}\n{rest}"


def startup_section(results):
    lines = []
    startup = os.path.join(results, "cli_startup_us.txt")
    if os.path.exists(startup):
        values = [int(line) for line in open(startup) if line.strip()]
        if values:
            lines += ["## Start-up and memory", "",
                      f"- `morvane-cli --version`, {len(values)} runs: min "
                      f"{values[0] / 1000:.1f} ms, median {values[len(values) // 2] / 1000:.1f} ms, "
                      f"max {values[-1] / 1000:.1f} ms"]
    window = os.path.join(results, "window.txt")
    if os.path.exists(window):
        lines += [f"- window: {line.strip()}" for line in open(window) if line.strip()]
    return "\n".join(lines) + "\n" if lines else ""


def split_report(text):
    """The header of an earlier report and its sections by title."""
    parts = text.split("\n## ")
    sections = {}
    for part in parts[1:]:
        title = part.split("\n", 1)[0].strip()
        sections[title] = "## " + part.rstrip("\n") + "\n"
    return parts[0].rstrip("\n") + "\n", sections


def main():
    arguments = sys.argv[1:]
    sections = {}
    if arguments[:1] == ["--update"]:
        # Only the programs of this run are replaced; the rest of the earlier
        # report stays as it was measured, marked with its machine.
        with open(arguments[1]) as handle:
            earlier_header, earlier = split_report(handle.read())
        sections = {name: kept(text, earlier_header) for name, text in earlier.items()}
        arguments = arguments[2:]
    results = arguments[0]
    startup = sections.pop("Start-up and memory", "")
    for file_name in sorted(os.listdir(results)):
        if file_name.endswith(".json"):
            name = file_name[:-5]
            with open(os.path.join(results, file_name)) as handle:
                sections[name] = section(name, json.load(handle))
    startup = startup_section(results) or startup
    parts = [header()] + [sections[name] for name in sorted(sections)]
    if startup:
        parts.append(startup)
    sys.stdout.write("\n".join(parts))


main()
