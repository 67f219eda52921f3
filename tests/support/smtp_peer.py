#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) for the tests, with optional STARTTLS and AUTH.

Listens on 127.0.0.1 (port 0 picks a free one), prints "PORT <n>" on standard
output once it accepts connections, and serves until it gets SIGTERM.
With --dir, message n (counted from 0) is stored as n.eml (the data exactly as
received after DATA, with the transparency full stops removed) and then n.env
(lines "from X", "to X", "option X", "login X"); n.env appears last, so a
reader that finds it also finds the whole message. Without --dir the messages
are printed on standard output.
"""

import argparse
import asyncio
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Peer(SMTP):
    # The prompts most servers send; aiosmtpd's own end in a NUL byte.
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"


class Recorder:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content
        data = session.auth_data if session.authenticated else None
        login = data.login.decode() if isinstance(data, LoginPassword) else ""
        meta = [f"from {envelope.mail_from}"]
        meta += [f"to {rcpt}" for rcpt in envelope.rcpt_tos]
        meta += [f"option {option}" for option in envelope.mail_options]
        if login:
            meta.append(f"login {login}")
        if self.directory is None:
            sys.stdout.write("\n".join(meta) + "\n")
            sys.stdout.write(content.decode("utf-8", errors="replace") + "\n")
            sys.stdout.flush()
        else:
            base = os.path.join(self.directory, str(self.count))
            with open(base + ".eml", "wb") as f:
                f.write(content)
            with open(base + ".env.tmp", "w", encoding="utf-8") as f:
                f.write("\n".join(meta) + "\n")
            os.rename(base + ".env.tmp", base + ".env")
        self.count += 1
        return "250 OK"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        return AuthResult(success=ok, auth_data=auth_data if ok else None)
    return authenticate


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dir", help="store messages here instead of printing them")
    parser.add_argument("--cert", help="PEM certificate: offer STARTTLS")
    parser.add_argument("--key", help="PEM private key of --cert")
    parser.add_argument("--user", help="offer AUTH LOGIN/PLAIN for this user")
    parser.add_argument("--password", default="")
    parser.add_argument("--auth-without-tls", action="store_true",
                        help="offer AUTH before STARTTLS too")
    parser.add_argument("--smtputf8", action="store_true", help="announce SMTPUTF8")
    args = parser.parse_args()

    tls_context = None
    if args.cert:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.cert, args.key)

    recorder = Recorder(args.dir)
    options = dict(hostname="peer.test", tls_context=tls_context,
                   enable_SMTPUTF8=args.smtputf8,
                   auth_require_tls=not args.auth_without_tls)
    if args.user:
        options["authenticator"] = make_authenticator(args.user, args.password)
    else:
        options["auth_exclude_mechanism"] = ["LOGIN", "PLAIN"]

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: Peer(recorder, loop=loop, **options),
                           host="127.0.0.1", port=args.port))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    print(f"PORT {server.sockets[0].getsockname()[1]}", flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
