#!/usr/bin/env python3
"""Prints the text that a screen reader finds in the web page of a running
application, read through the accessibility bus: the page as the window
shows it, not as the server sent it.

usage: page_text.py APPLICATION_NAME
Exits 1 when the application or its page is not on the bus."""
import sys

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


def main():
    name = sys.argv[1]
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            document = find_document(app)
            if document is not None:
                print("\n".join(t for t in texts(document) if t.strip()))
                return 0
    return 1


sys.exit(main())
