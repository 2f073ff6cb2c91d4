#!/usr/bin/env python3
"""Runs one starter bot against a real zve-server and passes only if it traded cleanly.

A fresh database with one trader, a server with the market's makers on and a FIX port of its
own, then two runs of the bot as the same trader: one that ends after --seconds, one ended by
Ctrl-C once it has a fill (the second also shows that a new run logs on again, which needs
ResetSeqNumFlag). Each run must log on, print a fill, cancel what it left open and log out, and
never print the password; afterwards the server holds no open order of the trader, and the
trader's statement has exactly the executions the bot printed as fills.

    bot_run_test.py --server PATH/zve-server -- BOT COMMAND...

The bot command gets --host, --port, --trader and --seconds appended, the password in
ZVE_PASSWORD. The times from the server's start to each run's first fill are printed.
"""

import argparse
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

TRADER = "botty01"
PASSWORD = "Bot7pass99"


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Process:
    """A program whose output lines are collected, each with the time it came."""

    def __init__(self, args, **kwargs):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, **kwargs)
        self.lines, self.arrived = [], queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))
            self.arrived.put((time.monotonic(), line))
        self.arrived.put((time.monotonic(), None))

    def wait_line(self, pattern, seconds):
        """The time the first line matching pattern came, waiting at most seconds; None if it
        did not come (or the program ended first)."""
        for line in self.lines:
            if re.search(pattern, line):
                return time.monotonic()
        deadline = time.monotonic() + seconds
        while True:
            try:
                at, line = self.arrived.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return None
            if line is None:
                return None
            if re.search(pattern, line):
                return at

    def finish(self, seconds):
        """The exit code, killing the program if it has not ended within seconds."""
        try:
            code = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        self.reader.join()
        return code

    def output(self):
        return "\n".join(self.lines)


def run(server, *args, stdin=""):
    return subprocess.run([server] + list(args), input=stdin, capture_output=True, text=True,
                          timeout=60)


def wait_for_port(port, server_proc, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if server_proc.proc.poll() is not None:
            raise Failure("the server stopped:\n" + server_proc.output())
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise Failure("the server's FIX port did not open within %d s" % seconds)


def check_run(name, bot, code):
    out = bot.output()
    print("---- %s ----\n%s" % (name, out))
    problems = []
    if code != 0:
        problems.append("exit code %s, not 0" % code)
    for needed in ("logged on", "FILL ", "logged out", "done, 0 orders left open"):
        if needed not in out:
            problems.append("no %r in its output" % needed)
    if PASSWORD in out:
        problems.append("it printed the password")
    if problems:
        raise Failure("%s: %s" % (name, "; ".join(problems)))
    return len(re.findall(r"^FILL ", out, re.M))


def start_bot(command, port, seconds):
    env = dict(os.environ, ZVE_PASSWORD=PASSWORD)
    args = command + ["--host", "127.0.0.1", "--port", str(port), "--trader", TRADER,
                      "--seconds", str(seconds)]
    return Process(args, env=env)


def trade(server, command, folder):
    db = os.path.join(folder, "zve.db")
    added = run(server, "add-trader", TRADER, "--db", db, "--balance", "100000",
                stdin=PASSWORD + "\n")
    if added.returncode != 0:
        raise Failure("add-trader failed: " + added.stderr)
    fix_port = free_port()
    started = time.monotonic()
    srv = Process([server, "serve", "--db", db, "--bind", "127.0.0.1", "--exchange-port",
                   str(free_port()), "--http-port", str(free_port()), "--fix-port",
                   str(fix_port), "--hours", "always"])
    try:
        wait_for_port(fix_port, srv, 30)
        print("FIX port open %.2f s after the server started" % (time.monotonic() - started))
        first = start_bot(command, fix_port, 6)
        filled = first.wait_line(r"^FILL ", 60)
        fills = check_run("first run, to its end", first, first.finish(60))
        print("first fill %.2f s after the server started" % (filled - started))

        second_start = time.monotonic()
        second = start_bot(command, fix_port, 120)
        filled = second.wait_line(r"^FILL ", 60)
        if filled is not None:
            print("second run: first fill %.2f s after its start" % (filled - second_start))
        second.proc.send_signal(signal.SIGINT)
        fills += check_run("second run, ended by Ctrl-C", second, second.finish(30))

        listed = run(server, "traders", "--json", "--db", db)
        rows = [t for t in json.loads(listed.stdout) if t["id"] == TRADER]
        if not rows or rows[0]["open_orders"] != 0:
            raise Failure("the trader's open orders after the runs: %s" % listed.stdout)
    finally:
        srv.proc.send_signal(signal.SIGTERM)
        if srv.finish(30) != 0:
            print("---- server ----\n" + srv.output())
    statement = run(server, "statement", TRADER, "--db", db)
    executions = re.search(r"^Executions \((\d+)\)", statement.stdout, re.M)
    if not executions or int(executions.group(1)) != fills:
        raise Failure("the bot printed %d fills; the statement says:\n%s%s" %
                      (fills, statement.stdout, statement.stderr))
    print("statement: %s executions, as the bot printed" % executions.group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("bot", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.bot[1:] if args.bot[:1] == ["--"] else args.bot
    folder = tempfile.mkdtemp(prefix="zve-bot-")
    try:
        trade(args.server, command, folder)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
