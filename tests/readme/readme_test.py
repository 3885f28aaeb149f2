"""The README, followed as a newcomer follows it: its shell snippets run in
order, in a fresh copy of the tree, in one shell with a fresh home and the
PATH of a new login, against the simulator; what it shows a command print
is what that command prints. So the README cannot drift from the tree.

Every code block of README.md (indented or fenced) carries a marker, an
HTML comment on the line before it (blank lines between are allowed), that
says what this test does with it:

  <!-- readme: run -->          each command of the block runs, in order;
                                each must exit 0 (a command may go on over
                                lines ending in a backslash)
  <!-- readme: run in a new terminal -->
                                the same, in a shell of its own started
                                afresh at the top of the tree (nothing of
                                the earlier blocks' environment)
  <!-- readme: session -->      a transcript: each "$ COMMAND" line runs,
                                and the lines after it up to the next "$ "
                                are what it must print ("..." stands for
                                any lines, trailing blanks do not count)
  <!-- readme: background -->   a transcript of one command that goes on
                                running, as in a second terminal: it is
                                started, it must print the lines shown
                                first, and it is stopped at the end
  <!-- readme: file PATH -->    the block is written to PATH (relative to
                                the shell's current directory), e.g. a
                                program that a later block compiles
  <!-- readme: not run: WHY --> shown only: it needs root, a real reader,
                                or changes the machine (say which)

"; needs PROGRAM..." after run, session or background skips the block,
saying so, where one of those programs is missing (a part whose packages
are not installed, as the suite skips its tests of it).

A /dev/pts/N in the README stands for the pseudo-terminal a simulator
printed: the first one seen in a command's output is bound to the real
one, which later commands and outputs then use.

    readme_test.py SOURCE_DIR     (exits 77, skipped, without git and bash)
"""

import base64
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
MARKER = re.compile(
    r"^<!-- readme: ((?:run|run in a new terminal|session|background)(?:; needs [^;>]+)?"
    r"|file \S+|not run: .+) -->$")
COMMENT = re.compile(r"^<!--.*-->$")
PTY = re.compile(r"/dev/pts/\d+")
# "It did not hang", on a loaded machine: the first command builds the tree.
COMMAND_TIMEOUT = 1500


class ReadmeError(AssertionError):
    pass


def blocks(text):
    """The code blocks of a Markdown text: (line number, marker or None,
    lines), the indented ones without their four spaces. A marker must
    come right before its block (blank lines between allowed)."""
    lines = text.split("\n")
    found = []
    marker = None
    i = 0
    while i < len(lines):
        line = lines[i]
        m = MARKER.match(line)
        # An HTML comment's line ends its block, as a blank line does.
        previous_blank = i == 0 or not lines[i - 1].strip() or COMMENT.match(lines[i - 1])
        if line.startswith("<!-- readme") and not m:
            raise ReadmeError("README.md:%d: not a marker this test knows: %s" % (i + 1, line))
        if m:
            marker = m.group(1)
            i += 1
        elif line.startswith("```"):
            start, body = i, []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            found.append((start + 1, marker, body))
            marker = None
            i += 1
        elif line.startswith("    ") and line.strip() and previous_blank:
            start, body = i, []
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                body.append(lines[i][4:])
                i += 1
            while body and not body[-1].strip():
                body.pop()
            found.append((start + 1, marker, body))
            marker = None
        else:
            if line.strip() and marker is not None:
                raise ReadmeError("README.md:%d: a marker is not followed by a code block" % i)
            i += 1
    return found


def commands(body):
    """The commands of a run block: lines joined over trailing backslashes."""
    result, current = [], []
    for line in body:
        if not current and not line.strip():
            continue
        current.append(line)
        if not line.endswith("\\"):
            result.append("\n".join(current))
            current = []
    if current:
        result.append("\n".join(current))
    return result


def transcript(body):
    """(command, expected lines) pairs of a session block."""
    pairs = []
    for line in body:
        if line.startswith("$ "):
            if pairs and pairs[-1][0].endswith("\\"):
                pairs[-1] = (pairs[-1][0] + "\n" + line[2:], [])
            else:
                pairs.append((line[2:], []))
        elif pairs and pairs[-1][0].endswith("\\") and not pairs[-1][1]:
            pairs[-1] = (pairs[-1][0] + "\n" + line, [])
        elif pairs:
            pairs[-1][1].append(line.rstrip())
        elif line.strip():
            raise ReadmeError("a session block must start with a '$ ' command: %r" % line)
    for _, expected in pairs:
        while expected and not expected[-1]:
            expected.pop()
    return pairs


def matches(expected, actual):
    """Whether the actual lines fit the expected ones ("..." any lines)."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])


class Terminals:
    """The README's /dev/pts/N names, bound to the real ones."""

    def __init__(self):
        self.bound = {}

    def apply(self, text):
        return PTY.sub(lambda m: self.bound.get(m.group(0), m.group(0)), text)

    def bind(self, expected, actual):
        """Binds the README's terminal names in `expected` lines to those at
        the same places of `actual` lines, where the rest is the same."""
        for want, got in zip(expected, actual):
            names = PTY.findall(want)
            if not names:
                continue
            pattern = r"(/dev/pts/\d+)".join(re.escape(part) for part in PTY.split(want))
            m = re.fullmatch(pattern, got)
            if m:
                for name, real in zip(names, m.groups()):
                    self.bound.setdefault(name, real)


class Shell:
    """One bash, fed one command at a time, as the newcomer's terminal."""

    def __init__(self, cwd, env):
        self.process = subprocess.Popen(
            ["bash", "--noprofile", "--norc"], cwd=cwd, env=env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self.pending = b""

    def run(self, command):
        """The command's output lines and exit status."""
        mark = "readme-test-%d-%d" % (os.getpid(), time.monotonic_ns())
        # The command's status stays $? for the next one ("echo $?").
        self.process.stdin.write((
            "{ %s\n} </dev/null 2>&1\nreadme_status=$?; echo; echo \"%s $readme_status\"; "
            "(exit $readme_status)\n" % (command, mark)).encode())
        self.process.stdin.flush()
        out = self.read_until(mark.encode(), COMMAND_TIMEOUT)
        text = out.decode(errors="replace")
        body, _, status = text.rpartition(mark + " ")
        lines = body.split("\n")
        # the echo's newline, and the one that ended the command's last line
        if lines and lines[-1] == "":
            lines.pop()
        if lines and lines[-1] == "":
            lines.pop()
        return [line.rstrip() for line in lines], int(status.strip())

    def read_until(self, mark, timeout):
        deadline = time.monotonic() + timeout
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            while True:
                at = self.pending.find(mark)
                end = self.pending.find(b"\n", at) if at >= 0 else -1
                if end >= 0:
                    out, self.pending = self.pending[:end], self.pending[end + 1:]
                    return out
                left = deadline - time.monotonic()
                if left <= 0 or not selector.select(left):
                    raise ReadmeError("no end after %d s; so far:\n%s" % (
                        timeout, self.pending.decode(errors="replace")[-4000:]))
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    raise ReadmeError("the shell ended:\n" +
                                      self.pending.decode(errors="replace")[-4000:])
                self.pending += chunk

    def state(self):
        """The shell's current directory and exported environment."""
        lines, _ = self.run("pwd; env -0 | base64 -w0; echo")
        cwd = lines[0]
        env = dict(entry.split("=", 1) for entry in
                   base64.b64decode(lines[1]).decode().split("\0") if "=" in entry)
        return cwd, env

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


class Background:
    """A command left running, as in a second terminal."""

    def __init__(self, command, cwd, env):
        self.command = command
        self.process = subprocess.Popen(
            ["bash", "-c", command], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)

    def first_lines(self, count, timeout=120):
        lines = []
        deadline = time.monotonic() + timeout
        stream = self.process.stdout
        with selectors.DefaultSelector() as selector:
            selector.register(stream, selectors.EVENT_READ)
            while len(lines) < count:
                left = deadline - time.monotonic()
                if left <= 0 or not selector.select(left):
                    raise ReadmeError("%s printed only %r" % (self.command, lines))
                line = stream.readline()
                if not line:
                    raise ReadmeError("%s ended after %r" % (self.command, lines))
                lines.append(line.decode(errors="replace").rstrip())
        return lines

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.process.stdout.close()


def fresh_copy(source, destination):
    """The tree as a clone would have it: git's files, the ones not yet
    committed included, without any build tree."""
    listed = subprocess.run(
        ["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        capture_output=True)
    if listed.returncode != 0:
        raise ReadmeError("git ls-files failed: " + listed.stderr.decode())
    for name in sorted(set(listed.stdout.decode().split("\0")) - {""}):
        origin = os.path.join(source, name)
        if not os.path.lexists(origin) or name.startswith("build/"):
            continue
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.islink(origin):
            os.symlink(os.readlink(origin), target)
        else:
            shutil.copy2(origin, target)


def newcomer_environment(home):
    """A new login's: its own home, the system's PATH, nothing of ours."""
    env = {
        "HOME": home,
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "LANG": "C.UTF-8",
        "TERM": "dumb",
        "SHELL": "/bin/bash",
        "TMPDIR": os.environ.get("TMPDIR", "/tmp"),
    }
    for name in ("USER", "LOGNAME"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def follow(readme, tree, home):
    shell = Shell(tree, newcomer_environment(home))
    shells = [shell]
    terminals = Terminals()
    running = []
    try:
        for line, marker, body in blocks(readme):
            kind = marker
            if kind is None:
                raise ReadmeError("README.md:%d: a code block without a marker (%r...); "
                                  "see tests/readme/readme_test.py" % (line, body[:1]))
            if kind.startswith("not run"):
                continue
            kind, _, needs = kind.partition("; needs ")
            missing = [p for p in needs.split() if shutil.which(p) is None]
            if missing:
                print("README.md:%d: skipped, without %s" % (line, " ".join(missing)), flush=True)
                continue
            print("README.md:%d: %s" % (line, kind), flush=True)
            if kind.startswith("file "):
                cwd, _ = shell.state()
                path = os.path.join(cwd, os.path.expanduser(kind.split(" ", 1)[1]))
                with open(path, "w") as f:
                    f.write("\n".join(body) + "\n")
            elif kind.startswith("run"):
                runner = shell
                if kind == "run in a new terminal":
                    runner = Shell(tree, newcomer_environment(home))
                    shells.append(runner)
                for command in commands(body):
                    command = terminals.apply(command)
                    print("  $ " + command, flush=True)
                    out, status = runner.run(command)
                    if status != 0:
                        raise ReadmeError("README.md:%d: %s\nexited %d:\n%s" % (
                            line, command, status, "\n".join(out[-60:])))
            elif kind == "session":
                for command, expected in transcript(body):
                    command = terminals.apply(command)
                    print("  $ " + command, flush=True)
                    out, _ = shell.run(command)
                    terminals.bind(expected, out)
                    want = [terminals.apply(e) for e in expected]
                    if not matches(want, out):
                        raise ReadmeError("README.md:%d: %s\nprinted:\n%s\nthe README shows:\n%s" % (
                            line, command, "\n".join(out), "\n".join(want)))
            elif kind == "background":
                ((command, expected),) = transcript(body)
                cwd, env = shell.state()
                print("  $ %s   (left running)" % command, flush=True)
                started = Background(terminals.apply(command), cwd, env)
                running.append(started)
                out = started.first_lines(len(expected))
                terminals.bind(expected, out)
                if not matches([terminals.apply(e) for e in expected], out):
                    raise ReadmeError("README.md:%d: %s printed %r, the README shows %r" % (
                        line, command, out, expected))
    finally:
        for started in running:
            started.stop()
        for opened in shells:
            opened.close()


def main():
    source = os.path.abspath(sys.argv[1])
    for program in ("git", "bash"):
        if shutil.which(program) is None:
            print("SKIPPED: no %s" % program)
            sys.exit(SKIP)
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()
    work = tempfile.mkdtemp(prefix="corvex-readme-")
    tree, home = os.path.join(work, "corvex"), os.path.join(work, "home")
    os.mkdir(home)
    try:
        fresh_copy(source, tree)
        follow(readme, tree, home)
    except ReadmeError as e:
        print("FAILED: %s\n(the tree and home it ran in are kept in %s)" % (e, work))
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)
    print("the README's snippets ran as printed")


if __name__ == "__main__":
    main()
