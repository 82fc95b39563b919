#!/usr/bin/env python3
"""Rejects the coroutine shapes that g++ 12 miscompiles (see the note in src/common/runtime.hpp):

  - a braced temporary (`Stop{reply}`, `f({...})`) in a statement that contains `co_await`;
  - a lambda that captures by value in a statement that contains `co_await`;
  - a `co_await` in the head of a `while`, `do ... while` or `for` loop.

Usage: check_coroutine_shapes.py [--expect-marked] PATH...
PATHs are folders (searched for .cpp/.hpp files) or files. A statement that holds a shape on
purpose carries `coroutine-shape: on purpose` in a comment on one of its lines.

With --expect-marked every line that carries `expect: <kind>` must be reported with that kind,
and no other line may be: this checks the checker on its samples.

The reading is lexical: comments, strings and preprocessor lines are dropped, and braces are told
apart as blocks or initialisers from the token before them. It knows no types, so it also rejects
braced temporaries of classes with constructors, which are safe: name them first all the same.
"""

import pathlib
import re
import sys

NOTE = "src/common/runtime.hpp"
ALLOW = "coroutine-shape: on purpose"

TOKEN = re.compile(
    r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<char>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+')
  | (?P<number>\.?\d(?:[eEpP][+-]|[\w.']|)*)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<punct>->|::|&&|\|\||\.\.\.|[-+*/%&|^!=<>]=|[^\s\w])
  | (?P<space>\s+)
    """,
    re.VERBOSE | re.DOTALL,
)

# A token after which `{` opens an initialiser, not a block.
EXPRESSION_KEYWORDS = {"return", "co_return", "co_yield", "co_await", "throw", "new", "sizeof",
                       "and", "or", "not", "case"}
# Keywords and specifiers after which `{` opens a block.
BLOCK_BEFORE = {"else", "do", "try", "mutable", "noexcept", "override", "final", "const",
                "extern", "constexpr", "volatile"}
TYPE_HEADS = {"class", "struct", "union", "enum", "namespace"}
TYPE_TOKENS = {"::", "<", ">", ",", "*", "&", "&&", "const", "typename"}


def strip_preprocessor(text):
    """Blanks preprocessor lines (and their continuations), keeping the line count."""
    out = []
    continued = False
    for line in text.split("\n"):
        directive = continued or line.lstrip().startswith("#")
        continued = directive and line.endswith("\\")
        out.append("" if directive else line)
    return "\n".join(out)


def tokens_of(text):
    """(kind, text, line) for every token; comments and literals become one opaque token."""
    line = 1
    result = []
    for match in TOKEN.finditer(strip_preprocessor(text)):
        kind = match.lastgroup if match.lastgroup != "delim" else "raw"
        value = match.group(0)
        if kind not in ("space", "comment"):
            if kind in ("raw", "string", "char"):
                kind, value = "literal", '""'
            result.append((kind, value, line))
        line += value.count("\n") if kind != "literal" else match.group(0).count("\n")
    return result


class Statement:
    def __init__(self):
        self.co_await = None  # line of the first co_await of the statement itself
        self.shapes = []      # (line, kind) found in the statement, outside nested blocks
        self.lines = set()
        self.pending_lambda = None  # stack depth of a lambda whose body is still to come
        self.count = 0        # tokens so far
        self.heads = set()    # type heads (class, namespace, ...) seen in the statement


class Frame:
    def __init__(self, kind, loop=False, saved=None):
        self.kind = kind    # "block", "paren", "bracket", "init"
        self.loop = loop    # the head of a loop
        self.saved = saved  # the enclosing statement, for a lambda body inside one


def is_value_capture(item):
    item = [t for t in item if t]
    if not item:
        return False
    if item[0] == "&" or item == ["this"]:
        return False
    return True


def check(path, text, report):
    toks = tokens_of(text)
    allowed = {n for n, line in enumerate(text.split("\n"), 1) if ALLOW in line}
    stack = [Frame("block")]
    statement = Statement()

    def finish():
        nonlocal statement
        if statement.co_await is not None and not (statement.lines & allowed):
            for line, kind in statement.shapes:
                report(path, line, kind)
        statement = Statement()

    def depth_in_statement():
        return len(stack)

    def arrow_before(i):
        """True when the tokens before i are `-> Type` (a trailing return type)."""
        j = i - 1
        angle = 0
        while j >= 0:
            kind, value, _ = toks[j]
            if value == "->":
                return True
            if value == ">":
                angle += 1
            elif value == "<":
                angle -= 1
            elif kind == "ident" or value in TYPE_TOKENS:
                pass
            else:
                return False
            if value == "," and angle <= 0:
                return False
            j -= 1
        return False

    def opens_block(i):
        prev_kind, prev, _ = toks[i - 1] if i > 0 else ("punct", ";", 0)
        top = stack[-1].kind
        if prev in (")", "]") or prev in BLOCK_BEFORE:
            return True
        if prev in (";", "{", "}"):
            return top == "block"
        if prev == ":":
            return top == "block"  # `case x: {`
        if statement.heads:
            return prev_kind == "ident" or prev == ">"
        if prev_kind == "ident" and prev not in EXPRESSION_KEYWORDS or prev == ">":
            return arrow_before(i)
        return False

    i = 0
    while i < len(toks):
        kind, value, line = toks[i]
        prev = toks[i - 1][1] if i > 0 else ";"
        prev_kind = toks[i - 1][0] if i > 0 else "punct"
        statement.lines.add(line)
        statement.count += 1

        if kind == "ident" and value in TYPE_HEADS:
            statement.heads.add(value)
        if value == "co_await":
            if any(f.loop for f in reversed(stack[stack_top_block(stack):])):
                if line not in allowed:
                    report(path, line, "loop")
            if statement.co_await is None:
                statement.co_await = line
        elif value == "(":
            stack.append(Frame("paren", loop=prev in ("while", "for")))
        elif value == ")":
            pop(stack, "paren")
        elif value == "[":
            lambda_here = not (prev_kind in ("ident", "number", "literal") and prev not in EXPRESSION_KEYWORDS
                               or prev in (")", "]", "operator"))
            if i + 1 < len(toks) and toks[i + 1][1] == "[" or prev == "[":
                lambda_here = False  # an attribute
            if prev in ("&", "&&") and i > 1 and toks[i - 2][1] == "auto":
                lambda_here = False  # a structured binding
            stack.append(Frame("bracket"))
            if lambda_here:
                items, j, nest = [[]], i + 1, 0
                while j < len(toks) and not (toks[j][1] == "]" and nest == 0):
                    v = toks[j][1]
                    if v in ("(", "[", "{"):
                        nest += 1
                    elif v in (")", "]", "}"):
                        nest -= 1
                    if v == "," and nest == 0:
                        items.append([])
                    else:
                        items[-1].append(v)
                    j += 1
                if any(is_value_capture(item) for item in items):
                    statement.shapes.append((line, "lambda"))
                statement.pending_lambda = len(stack) - 1
        elif value == "]":
            pop(stack, "bracket")
        elif value == "{":
            if opens_block(i):
                nested = stack[-1].kind != "block" or statement.pending_lambda == len(stack)
                if nested:
                    statement.pending_lambda = None
                    stack.append(Frame("block", saved=statement))
                    statement = Statement()
                else:
                    finish()
                    stack.append(Frame("block"))
            else:
                if prev_kind == "ident" and prev not in EXPRESSION_KEYWORDS or prev in (">", "(", ","):
                    statement.shapes.append((line, "braced"))
                stack.append(Frame("init"))
        elif value == "}":
            top = stack.pop() if len(stack) > 1 else stack[-1]
            if top.kind == "block":
                finish()
                if top.saved is not None:
                    statement = top.saved
        elif value == ";":
            if stack[-1].kind == "block":
                finish()
        i += 1
    finish()


def stack_top_block(stack):
    for n in range(len(stack) - 1, -1, -1):
        if stack[n].kind == "block":
            return n
    return 0


def pop(stack, kind):
    if len(stack) > 1 and stack[-1].kind == kind:
        stack.pop()


MESSAGES = {
    "braced": "a braced temporary in a statement with co_await",
    "lambda": "a lambda capturing by value in a statement with co_await",
    "loop": "a co_await in a loop's head",
}


def sources(paths):
    for path in paths:
        path = pathlib.Path(path)
        if path.is_dir():
            yield from sorted(p for p in path.rglob("*") if p.suffix in (".cpp", ".hpp") and p.is_file())
        else:
            yield path


def main(argv):
    expect_marked = "--expect-marked" in argv
    paths = [a for a in argv if a != "--expect-marked"]
    if not paths:
        print(__doc__, file=sys.stderr)
        return 2
    found = []
    for path in sources(paths):
        text = path.read_text(encoding="utf-8", errors="replace")
        check(path, text, lambda p, line, kind: found.append((str(p), line, kind)))
    found = sorted(set(found), key=lambda f: (f[0], f[1], f[2]))
    if expect_marked:
        return compare_with_marks(paths, found)
    for path, line, kind in found:
        print(f"{path}:{line}: {MESSAGES[kind]}: g++ 12 miscompiles this shape; name the value "
              f"first and move it in (see the note at the top of {NOTE})")
    if found:
        print(f"{len(found)} coroutine shape(s) to rewrite", file=sys.stderr)
    return 1 if found else 0


def compare_with_marks(paths, found):
    expected = set()
    for path in sources(paths):
        for n, line in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
            for kind in re.findall(r"expect: (\w+)", line):
                expected.add((str(path), n, kind))
    got = set(found)
    for miss in sorted(expected - got):
        print(f"{miss[0]}:{miss[1]}: not reported: {miss[2]}")
    for extra in sorted(got - expected):
        print(f"{extra[0]}:{extra[1]}: reported without a mark: {extra[2]}")
    return 0 if got == expected else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
