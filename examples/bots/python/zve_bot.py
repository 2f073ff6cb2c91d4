#!/usr/bin/env python3
"""A starter trading bot for the ZVE exchange's FIX 4.4 gateway, in Python's standard library.

It logs on, asks for the best bid and offer once a second, rests one small quote on each side of
the market (again once it has traded), buys a few shares at market now and then and sells back
what it holds, prints every fill, and at the end cancels what is still open and logs out. The
same bot on QuickFIX is zve_bot.cpp.

FIX in two sentences: every message is a list of "tag=value" fields, each ended by the byte
SOH (0x01), the tag a number that names the field (35 is the message type, 55 the symbol, 38
the quantity); a message starts with 8 (the version) and 9 (BodyLength, the bytes that follow
up to the checksum) and ends with 10 (CheckSum, the sum of all the bytes before it, modulo 256).
"""

import argparse
import os
import select
import signal
import socket
import sys
import time

SOH = b"\x01"
BEGIN = b"8=FIX.4.4" + SOH


def encode(fields):
    """A message's bytes from its (tag, value) pairs, 35 first: adds 8, 9 and 10."""
    body = b"".join(b"%d=%s" % (tag, str(value).encode()) + SOH for tag, value in fields)
    head = BEGIN + b"9=%d" % len(body) + SOH
    checksum = sum(head + body) % 256
    return head + body + b"10=%03d" % checksum + SOH


class Decoder:
    """Cuts whole messages out of the bytes as they arrive; a TCP read may hold half of one."""

    def __init__(self):
        self.buffer = b""

    def feed(self, data):
        """The messages completed by data, each a list of (tag, value) pairs, 8, 9 and 10 left
        out. Raises ValueError on bytes that are not FIX, since nothing after them can be
        trusted."""
        self.buffer += data
        messages = []
        while True:
            message = self._take_one()
            if message is None:
                return messages
            messages.append(message)

    def _take_one(self):
        if len(self.buffer) < len(BEGIN) + 4:
            return None
        if not self.buffer.startswith(BEGIN + b"9="):
            raise ValueError("not a FIX 4.4 message: %r" % self.buffer[:20])
        length_end = self.buffer.find(SOH, len(BEGIN))
        if length_end < 0:
            return None
        length = int(self.buffer[len(BEGIN) + 2 : length_end])
        body_end = length_end + 1 + length
        end = body_end + 7  # "10=xyz" and SOH
        if len(self.buffer) < end:
            return None
        frame, self.buffer = self.buffer[:end], self.buffer[end:]
        if frame[body_end : body_end + 3] != b"10=" or frame[-1:] != SOH:
            raise ValueError("BodyLength does not end at the CheckSum")
        if int(frame[body_end + 3 : end - 1]) != sum(frame[:body_end]) % 256:
            raise ValueError("wrong CheckSum")
        pairs = frame[length_end + 1 : body_end - 1].split(SOH)
        return [(int(t), v.decode()) for t, v in (p.split(b"=", 1) for p in pairs)]


def get(message, tag, default=""):
    """The first value of a tag in a message."""
    for t, v in message:
        if t == tag:
            return v
    return default


class Session:
    """One FIX session over a socket: numbers the messages, answers TestRequests, and sends a
    Heartbeat (0) when it has been silent for the interval agreed at the Logon."""

    HEARTBEAT = 30

    def __init__(self, sock, sender, target="ZVE"):
        self.sock, self.sender, self.target = sock, sender, target
        self.seq = 0  # MsgSeqNum (34) of the last message sent
        self.last_sent = time.monotonic()
        self.decoder = Decoder()

    def send(self, msg_type, fields=()):
        self.seq += 1
        stamp = time.strftime("%Y%m%d-%H:%M:%S", time.gmtime())
        header = [(35, msg_type), (49, self.sender), (56, self.target), (34, self.seq), (52, stamp)]
        self.sock.sendall(encode(header + list(fields)))
        self.last_sent = time.monotonic()

    def receive(self, timeout):
        """The messages that came within timeout seconds; None once the exchange closed."""
        ready, _, _ = select.select([self.sock], [], [], timeout)
        messages = []
        if ready:
            try:
                data = self.sock.recv(65536)
            except OSError:  # a connection reset: closed all the same
                data = b""
            if not data:
                return None
            messages = self.decoder.feed(data)
        for m in messages:
            if get(m, 35) == "1":  # TestRequest: answer with its TestReqID (112)
                self.send("0", [(112, get(m, 112))])
        if time.monotonic() - self.last_sent > self.HEARTBEAT - 1:
            self.send("0")
        return messages


class Bot:
    """The strategy: prices from snapshots, two resting quotes, and a market order now and then
    that it flattens again, reacting to each fill."""

    def __init__(self, session, symbol, shares):
        self.s, self.symbol, self.shares = session, symbol, shares
        self.run = str(int(time.time()))  # ClOrdIDs must be new across runs too
        self.count = self.requests = 0
        self.open = {}  # open orders: ClOrdID -> side
        self.bid = self.ask = 0  # best prices in cents
        self.position = 0
        self.idle = 2
        self.buy_quote = self.sell_quote = self.taking = None  # ClOrdIDs

    def next_id(self):
        self.count += 1
        return "%s-%d" % (self.run, self.count)

    def tick(self):
        """Once a second: ask for a fresh picture of the market and act on the last one."""
        # MarketDataRequest (V): a snapshot (263=0) of the best level (264=1) of bids (269=0)
        # and offers (269=1) for one symbol; groups are a count (267, 146) and then entries.
        self.requests += 1
        self.s.send("V", [(262, "md-%d" % self.requests), (263, 0), (264, 1),
                          (267, 2), (269, 0), (269, 1), (146, 1), (55, self.symbol)])
        if not self.bid or not self.ask:
            return  # no two-sided market yet
        # Quotes a little outside the best prices: they rest on the book until someone trades
        # with them; a side whose quote is gone is quoted again, at the new prices.
        if self.buy_quote not in self.open:
            self.buy_quote = self.new_order("1", self.shares, self.bid - 5)
        if self.sell_quote not in self.open:
            self.sell_quote = self.new_order("2", self.shares, self.ask + 5)
        # Trades: every few seconds, buy at market when flat; sell back whatever we hold, also
        # what a quote bought or sold.
        if self.taking in self.open:
            return  # the last market order is still working
        if self.position:
            self.taking = self.new_order("2" if self.position > 0 else "1", abs(self.position), 0)
        else:
            self.idle += 1
            if self.idle >= 3:
                self.idle = 0
                self.taking = self.new_order("1", self.shares, 0)

    def new_order(self, side, shares, cents):
        """NewOrderSingle (D): side 1 buy or 2 sell; a limit (40=2) at the price, or at market
        (40=1) when cents is 0. The exchange answers with ExecutionReports (8). Returns the
        order's ClOrdID."""
        cl_id = self.next_id()
        fields = [(11, cl_id), (55, self.symbol), (54, side), (38, shares),
                  (40, "2" if cents else "1"), (59, 0),
                  (60, time.strftime("%Y%m%d-%H:%M:%S", time.gmtime()))]
        if cents:
            fields.append((44, "%d.%02d" % divmod(cents, 100)))
        self.open[cl_id] = side
        where = "at %d.%02d" % divmod(cents, 100) if cents else "at market"
        print("order %s: %s %d %s %s" % (cl_id, "buy" if side == "1" else "sell", shares,
                                         self.symbol, where), flush=True)
        self.s.send("D", fields)
        return cl_id

    def handle(self, m):
        msg_type = get(m, 35)
        if msg_type == "W":
            self.on_snapshot(m)
        elif msg_type == "8":
            self.on_report(m)
        elif get(m, 58):
            print("the exchange says (%s): %s" % (msg_type, get(m, 58)), flush=True)

    def on_snapshot(self, m):
        # Entries of the group 268: MDEntryType (269) 0 bid or 1 offer, MDEntryPx (270).
        kind = None
        for tag, value in m:
            if tag == 269:
                kind = value
            elif tag == 270 and kind in ("0", "1"):
                cents = round(float(value) * 100)
                if kind == "0":
                    self.bid = cents
                else:
                    self.ask = cents

    def on_report(self, m):
        # ExecType (150): 0 New, F a fill (LastQty 32 at LastPx 31), 4 Canceled, 8 Rejected,
        # C Expired. OrdStatus (39) 2, 4, 8 and C mean the order is over.
        cl_id, exec_type = get(m, 11), get(m, 150)
        if exec_type == "F":
            qty = int(get(m, 32))
            bought = get(m, 54) == "1"
            self.position += qty if bought else -qty
            print("FILL %s %d %s at %s (order %s), position now %d" % (
                "bought" if bought else "sold", qty, get(m, 55), get(m, 31), cl_id,
                self.position), flush=True)
        elif exec_type == "8":
            print("order %s rejected: %s" % (cl_id, get(m, 58)), flush=True)
        elif exec_type == "4":
            print("order %s canceled%s" % (get(m, 41, cl_id),
                                           ": " + get(m, 58) if get(m, 58) else ""), flush=True)
        if get(m, 39) in ("2", "4", "8", "C"):
            self.open.pop(cl_id, None)
            self.open.pop(get(m, 41), None)

    def cancel_all(self):
        """OrderCancelRequest (F) for every open order: its own ClOrdID, and OrigClOrdID (41)
        naming the order."""
        for cl_id, side in list(self.open.items()):
            self.s.send("F", [(11, self.next_id()), (41, cl_id), (55, self.symbol), (54, side)])


def log_on(session, trader, password):
    """Logon (A): EncryptMethod 98=0, HeartBtInt 108, ResetSeqNumFlag 141=Y (both sides count
    from 1 again, so a second run is never "MsgSeqNum too low"), Username 553, Password 554."""
    session.send("A", [(98, 0), (108, Session.HEARTBEAT), (141, "Y"), (553, trader),
                       (554, password)])
    # The exchange checks the password as slowly as a desktop log-on (on purpose: guessing is
    # slow too), and on a busy machine that may take many seconds.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        for m in session.receive(0.5) or []:
            if get(m, 35) == "A":
                print("logged on", flush=True)
                return True
            if get(m, 35) == "5":  # a refused Logon: a Logout whose Text (58) says why
                print("the exchange says: %s" % get(m, 58), flush=True)
                return False
    return False


def wait_for(session, handle, done, seconds):
    """Reads and handles messages, a read at most every 0.1 s, until done() or the time runs
    out (at least one read); False if the exchange closed the connection."""
    deadline = time.monotonic() + seconds
    while True:
        messages = session.receive(0.1)
        if messages is None:
            return False
        for m in messages:
            handle(m)
        if done() or time.monotonic() >= deadline:
            return True


def trade(session, bot, seconds, stop):
    """The strategy once a second for that many seconds or until Ctrl-C; False if the exchange
    closed the connection."""
    end = time.monotonic() + seconds
    next_tick = time.monotonic()
    while not stop and time.monotonic() < end:
        if time.monotonic() >= next_tick:
            bot.tick()
            next_tick += 1
        if not wait_for(session, bot.handle, lambda: True, 0):
            return False
    return True


def log_off(session, bot):
    """Cancels the open orders, waits a little for their reports, then Logout (5): the exchange
    answers with its own, and we close. True if that answer came."""
    bot.cancel_all()
    wait_for(session, bot.handle, lambda: not bot.open, 3)
    session.send("5")
    logged_out = []
    wait_for(session, lambda m: get(m, 35) == "5" and logged_out.append(True),
             lambda: logged_out, 3)
    print("logged out" if logged_out else "no answer to the Logout", flush=True)
    session.sock.close()
    return bool(logged_out)


def main():
    parser = argparse.ArgumentParser(description="A starter bot for the ZVE FIX gateway.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=9878)
    parser.add_argument("--trader", required=True, help="your trader ID (SenderCompID)")
    parser.add_argument("--password", default=os.environ.get("ZVE_PASSWORD"),
                        help="better: the environment variable ZVE_PASSWORD")
    parser.add_argument("--symbol", default="ZVN")
    parser.add_argument("--shares", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=30)
    args = parser.parse_args()
    if not args.password:
        parser.error("no password: set ZVE_PASSWORD or give --password")

    stop = []
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))  # Ctrl-C ends the bot cleanly
    try:
        sock = socket.create_connection((args.host, args.port), timeout=10)
    except OSError as error:
        print("could not connect to %s:%d: %s" % (args.host, args.port, error), file=sys.stderr)
        return 1
    session = Session(sock, args.trader)
    if not log_on(session, args.trader, args.password):
        print("could not log on", file=sys.stderr)
        return 1
    bot = Bot(session, args.symbol, args.shares)
    if not trade(session, bot, args.seconds, stop):
        print("the exchange closed the connection", file=sys.stderr)
        return 1
    logged_out = log_off(session, bot)
    print("done, %d orders left open" % len(bot.open), flush=True)
    return 0 if not bot.open and logged_out else 1


if __name__ == "__main__":
    sys.exit(main())
