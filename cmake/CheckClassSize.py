#!/usr/bin/env python3
"""Counts the member functions each class declares and fails over a limit.

python3 CheckClassSize.py --max N [--list] <file or folder>...

Every member function a reader of the class finds in its body counts: constructors,
destructors, slots, signals, overrides, static and inline ones. Classes declared in
.cpp files count too. Member variables, types, using-declarations and friends do not.
"""

import argparse
import os
import re
import sys

ACCESS = re.compile(r"\b(?:public|protected|private)(?:\s+(?:slots|Q_SLOTS))?\s*:(?!:)|\b(?:signals|Q_SIGNALS)\s*:(?!:)")
# Qt's class macros carry no semicolon; they would run into the next member.
QT_MACRO = re.compile(r"\bQ_[A-Z_]+\b(?:\s*\((?:[^()]|\([^()]*\))*\))?")
# The name keeps its qualification: a nested class defined out of line ("struct
# Outer::Inner {") is Outer::Inner, not Outer.
CLASS_HEAD = re.compile(r"\b(class|struct)\s+(\w+(?:\s*::\s*\w+)*)\b[^;{}()]*\{")
NOT_FUNCTION = re.compile(r"^(?:using|typedef|friend|static_assert|enum|class|struct|union)\b")


def strip_code(text):
    """The text without comments, string and character literals and preprocessor lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c in "\"'":
            raw = c == '"' and i > 0 and text[i - 1] == "R"
            if raw:
                m = re.match(r'"([^(\s]*)\(', text[i:])
                end = text.find(")" + m.group(1) + '"', i) if m else -1
                i = n if end < 0 else end + len(m.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] != c:
                    j += 2 if text[j] == "\\" else 1
                i = j + 1
            out.append(c + c)
        else:
            out.append(c)
            i += 1
    lines = [line for line in "".join(out).split("\n") if not line.lstrip().startswith("#")]
    return "\n".join(lines)


def matching_brace(text, open_at):
    depth = 0
    for i in range(open_at, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def without_templates(statement):
    previous = None
    while previous != statement:
        previous = statement
        statement = re.sub(r"<[^<>;{}]*>", "", statement)
    return statement


def is_function(statement):
    s = " ".join(statement.split())
    if not s or NOT_FUNCTION.match(s):
        return False
    s = without_templates(s)
    m = re.search(r"(\boperator\s*[^\s(]+|~?\b\w+)\s*\(", s)
    if not m:
        return False
    if "=" in s[: m.start()]:
        return False  # a member with an initialiser
    if re.match(r"\(\s*[*&]", s[m.end() - 1:]):
        return False  # a pointer to a function
    return True


def members(body):
    """The member declarations directly in a class body, nested bodies skipped."""
    body = QT_MACRO.sub(" ", ACCESS.sub(" ; ", body))
    statements = []
    current = []
    i, n = 0, len(body)
    while i < n:
        c = body[i]
        if c == ";":
            statements.append("".join(current))
            current = []
        elif c == "{":
            close = matching_brace(body, i)
            head = "".join(current)
            i = close
            if not head.strip():
                pass  # a body after a constructor's braced initialiser
            elif NOT_FUNCTION.match(head.strip()) or not is_function(head):
                current.append("{}")  # a nested type or a braced initialiser: up to its ';'
            else:
                statements.append(head)  # an inline function's body
                current = []
        else:
            current.append(c)
        i += 1
    statements.append("".join(current))
    return statements


def classes(text):
    """(name, function count) of every class and struct defined in the text."""
    found = []
    for m in CLASS_HEAD.finditer(text):
        before = text[: m.start()].rstrip()
        if re.search(r"\benum$", before) or before.endswith(("<", ",", "(")):
            continue
        open_at = m.end() - 1
        body = text[open_at + 1: matching_brace(text, open_at)]
        found.append((re.sub(r"\s+", "", m.group(2)), sum(1 for s in members(body) if is_function(s))))
    return found


# A class with every kind of member the count has to tell apart, and what it must find.
SAMPLE = r"""
class Sample : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value NOTIFY changed)
public:
    using Callback = std::function<void(int)>;
    enum Kind { KindA, KindB };
    struct Inner { int x = 0; void f(); };
    explicit Sample(QObject *parent = nullptr) : QObject(parent), m_value{1} {}
    ~Sample() override = default;
    int value() const { return m_value; } // "a { in a comment"
    bool operator==(const Sample &other) const;
    static QString name();
    template <typename T> T as() const;
signals:
    void changed(int value);
public slots:
    void reset();
private:
    std::function<void(bool)> m_callback;
    QTimer *m_timer = new QTimer(this);
    QString m_text = QStringLiteral("f(); {");
    void (*m_hook)(int) = nullptr;
    int m_value = 0;
    friend class Other;
};
struct Sample::Hidden
{
    void g();
};
"""
SAMPLE_COUNTS = [("Sample", 8), ("Inner", 1), ("Sample::Hidden", 1)]


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, files in sorted(os.walk(path)):
                for name in sorted(files):
                    if name.endswith((".h", ".cpp")):
                        yield os.path.join(root, name)
        else:
            yield path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--max", type=int, required=True)
    parser.add_argument("--list", action="store_true", help="print every class with its count")
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    found = classes(strip_code(SAMPLE))
    if found != SAMPLE_COUNTS:
        print(f"the count itself is off: {found} instead of {SAMPLE_COUNTS}")
        return 1
    over = 0
    total = 0
    for path in sources(args.paths):
        with open(path, encoding="utf-8") as f:
            text = strip_code(f.read())
        for name, count in classes(text):
            total += 1
            if args.list:
                print(f"{count:4d} {name} ({path})")
            if count > args.max:
                print(f"{path}: class {name} declares {count} member functions, more than {args.max}")
                over += 1
    if total == 0:
        print("no class found")
        return 1
    if over:
        return 1
    print(f"{total} classes, none over {args.max} member functions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
