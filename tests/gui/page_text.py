#!/usr/bin/env python3
"""Waits until the web page of a running application shows a text, as a
screen reader finds it through the accessibility bus: the page as the window
shows it, not as the server sent it.

usage: page_text.py APPLICATION_NAME NEEDLE SECONDS
Prints the page's text as last read. Exits 0 once it holds NEEDLE, 1 when it
does not within SECONDS (saying on standard error what was missing)."""
import sys
import time

import pyatspi


def texts(node, depth=0):
    if node is None or depth > 60:
        return
    try:
        text = node.queryText()
        yield text.getText(0, -1)
    except NotImplementedError:
        pass
    for child in node:
        yield from texts(child, depth + 1)


def find_document(node, depth=0):
    if node is None or depth > 30:
        return None
    if node.getRole() in (pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_DOCUMENT_FRAME):
        return node
    for child in node:
        found = find_document(child, depth + 1)
        if found is not None:
            return found
    return None


def page_text(name):
    """The page's text; None while the application or its page is not on the bus."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            document = find_document(app)
            if document is not None:
                return "\n".join(t for t in texts(document) if t.strip())
            return None
    return None


def main():
    name, needle, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    deadline = time.monotonic() + seconds
    text = None
    failure = None
    while True:
        try:
            text = page_text(name)
        except Exception as error:  # the tree changes while it is read: read it again
            failure = error
        if text is not None and needle in text:
            print(text)
            return 0
        if time.monotonic() > deadline:
            break
        time.sleep(0.25)
    if failure is not None:
        print(f"last error reading the page: {failure}", file=sys.stderr)
    if text is None:
        print(f"no page of {name} on the accessibility bus after {seconds:g} s", file=sys.stderr)
    else:
        print(text)
        print(f"the page does not show {needle!r} after {seconds:g} s", file=sys.stderr)
    return 1


sys.exit(main())
