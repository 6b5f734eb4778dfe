#!/usr/bin/python3
# Renders a caller's bytes with an independent terminal emulator (pyte) on an
# 80x25 screen: the rows, then "cursor COLUMN ROW" (1-based).
#   render.py FILE [utf8|cp437] [skip-first-line]
import sys

import pyte

data = open(sys.argv[1], "rb").read()
charset = sys.argv[2] if len(sys.argv) > 2 else "utf8"
if len(sys.argv) > 3 and sys.argv[3] == "skip-first-line":
    data = data[data.find(b"\n") + 1:]
screen = pyte.Screen(80, 25)
stream = pyte.Stream(screen)
stream.feed(data.decode("utf-8" if charset == "utf8" else "cp437", errors="replace"))
for row in screen.display:
    print(row.rstrip())
print("cursor %d %d" % (screen.cursor.x + 1, screen.cursor.y + 1))
