#!/usr/bin/env python3
"""Turns one chapter of the HTML manual into a roff man page.

    html2man.py MANUAL.html CHAPTER-ID OUT.1 --name kestro2-cli --section 1 \
        --summary "..." --version 0.1.0 [--gzip]

The chapter runs from <h2 id="CHAPTER-ID"> to the next <h2>. Its text before
the first <h3> becomes DESCRIPTION; every <h3> a section (.SH), every <h4> a
subsection (.SS). Paragraphs, lists, definition lists, two-column tables and
preformatted blocks become their man(7) forms; <code>, <kbd> and <b> are set
bold, <em> and <var> italic; links keep their text. Any other tag stops the
conversion, so that nothing of the chapter is silently left out of the page.
Characters outside ASCII are written as groff's \\[uXXXX] escapes.
"""

import argparse
import datetime
import gzip
import html.parser
import os
import re
import sys

BOLD_TAGS = {"code", "kbd", "b", "strong"}
ITALIC_TAGS = {"em", "i", "var"}
TRANSPARENT_TAGS = {"a", "span"}
BLOCK_TAGS = {"p", "pre", "ul", "ol", "li", "dl", "dt", "dd", "table", "tr", "th", "td", "h3", "h4", "br"}
NAMED_GLYPHS = {"\u2014": "\\(em", "\u2013": "\\(en", "\u00d7": "\\(mu", "\u2026": "\\&...", "\u2212": "\\-"}


class ConversionError(Exception):
    pass


def escape_text(text, literal_hyphens):
    """Text as roff reads it back: backslashes, hyphens in literal text, non-ASCII."""
    out = []
    for ch in text.replace("\\", "\\e"):
        if ch == "-" and literal_hyphens:
            out.append("\\-")
        elif ch in NAMED_GLYPHS:
            out.append(NAMED_GLYPHS[ch])
        elif ord(ch) > 126:
            out.append("\\[u%04X]" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def protect_line(line):
    """A text line that starts with a control character would be read as a request."""
    return "\\&" + line if line.startswith((".", "'")) else line


def fill(text, width=78):
    """Breaks running text into lines at blanks outside font escapes."""
    words = text.split(" ")
    lines, current = [], ""
    for word in words:
        if not word:
            continue
        if current and len(current) + 1 + len(word) > width:
            lines.append(current)
            current = word
        else:
            current = current + " " + word if current else word
    if current:
        lines.append(current)
    return [protect_line(l) for l in lines]


class ChapterToRoff(html.parser.HTMLParser):
    def __init__(self, chapter_id):
        super().__init__(convert_charrefs=True)
        self.chapter_id = chapter_id
        self.inside = False
        self.done = False
        self.out = []           # roff lines
        self.inline = []        # pieces of the running text of the current block
        self.fonts = []         # open font tags, innermost last
        self.pre = None         # text of an open <pre>
        self.lists = []         # open <ul>/<ol>: [kind, next number]
        self.row = None         # cells of the open table row
        self.cell = None        # pieces of the open table cell
        self.header_row = False
        self.dt_pieces = []     # the terms of the current definition-list entry
        self.in_dd = False
        self.dd_head_pending = False   # the entry's .TP and terms are still to be written
        self.in_dt = False
        self.section_started = False

    # --- text -------------------------------------------------------------
    def literal(self):
        return any(t in BOLD_TAGS for t in self.fonts) or self.in_dt

    def add_inline(self, text):
        target = self.cell if self.cell is not None else self.inline
        target.append(text)

    def take_inline(self):
        text = re.sub(r"\s+", " ", "".join(self.inline)).strip()
        self.inline = []
        return text

    def indented(self):
        return bool(self.lists) or self.in_dd

    def paragraph_request(self):
        return ".IP" if self.indented() else ".PP"

    def write_dd_head(self):
        self.start_description()
        self.out.append(".TP")
        self.out.append(protect_line("\\fB" + ", ".join(self.dt_pieces) + "\\fR"))
        self.dt_pieces = []
        self.dd_head_pending = False

    def flush_paragraph(self, request=".PP"):
        """Writes the running text as a paragraph; in a definition the first
        one follows the entry's terms, later ones stay at its indentation."""
        text = self.take_inline()
        if self.dd_head_pending and request is not None:
            self.write_dd_head()
            request = None
        if text:
            self.start_description()
            if request:
                self.out.append(request)
            self.out.extend(fill(text))

    def start_description(self):
        if not self.section_started:
            self.out.append(".SH DESCRIPTION")
            self.section_started = True

    # --- parser callbacks -------------------------------------------------
    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "h2":
            if self.inside:
                self.finish()
            elif attrs.get("id") == self.chapter_id:
                self.inside = True
                self.skip_heading = True
            return
        if not self.inside or self.done:
            return
        if getattr(self, "skip_heading", False):
            return
        if self.pre is not None:
            return  # tags inside <pre> keep only their text
        if tag in BOLD_TAGS | ITALIC_TAGS:
            self.fonts.append(tag)
            self.add_inline("\\fB" if tag in BOLD_TAGS else "\\fI")
        elif tag in TRANSPARENT_TAGS:
            pass
        elif tag in BLOCK_TAGS:
            self.block_start(tag)
        else:
            raise ConversionError("line %d: <%s> has no man page form" % (self.getpos()[0], tag))

    def handle_endtag(self, tag):
        if not self.inside or self.done:
            return
        if tag == "h2":
            self.skip_heading = False
            return
        if getattr(self, "skip_heading", False):
            return
        if self.pre is not None and tag != "pre":
            return
        if tag in BOLD_TAGS | ITALIC_TAGS:
            self.fonts.pop()
            outer = self.fonts[-1] if self.fonts else None
            self.add_inline("\\fB" if outer in BOLD_TAGS else "\\fI" if outer in ITALIC_TAGS else "\\fR")
        elif tag in BLOCK_TAGS:
            self.block_end(tag)

    def handle_data(self, data):
        if not self.inside or self.done or getattr(self, "skip_heading", False):
            return
        if self.pre is not None:
            self.pre.append(data)
        else:
            self.add_inline(escape_text(data, self.literal()))

    def handle_comment(self, data):
        pass

    # --- blocks -----------------------------------------------------------
    def block_start(self, tag):
        if tag in ("h3", "h4", "p", "table", "dl", "ul", "ol"):
            self.flush_paragraph(self.paragraph_request())
        if tag == "pre":
            self.flush_paragraph(self.paragraph_request())
            self.pre = []
        elif tag in ("ul", "ol"):
            self.lists.append([tag, 1])
        elif tag == "li":
            self.flush_paragraph(".IP")
        elif tag == "dt":
            self.flush_paragraph(None)
            self.in_dt = True
        elif tag == "dd":
            self.in_dd = True
            self.dd_head_pending = True
        elif tag == "tr":
            self.row = []
            self.header_row = False
        elif tag in ("td", "th"):
            self.cell = []
            self.header_row = self.header_row or tag == "th"
        elif tag == "br":
            self.add_inline("\n.br\n")

    def block_end(self, tag):
        if tag in ("h3", "h4"):
            title = self.take_inline()
            if tag == "h3":
                self.out.append(".SH " + title.upper())
                self.section_started = True
            else:
                self.start_description()
                self.out.append(".SS " + title)
        elif tag == "p":
            self.flush_paragraph(self.paragraph_request())
        elif tag == "pre":
            self.start_description()
            # In a definition .RS takes the indentation of its .TP.
            self.out.append(".RS" if self.in_dd else ".RS 8" if self.lists else ".RS 4")
            self.out.append(".nf")
            for line in "".join(self.pre).strip("\n").split("\n"):
                self.out.append(protect_line(escape_text(line, True)))
            self.out.append(".fi")
            self.out.append(".RE")
            self.pre = None
        elif tag == "li":
            kind = self.lists[-1]
            bullet = "\\(bu 2" if kind[0] == "ul" else "%d. 4" % kind[1]
            kind[1] += 1
            text = self.take_inline()
            self.start_description()
            self.out.append(".IP " + bullet)
            self.out.extend(fill(text))
        elif tag in ("ul", "ol"):
            self.flush_paragraph(".IP")
            self.lists.pop()
            self.out.append(".PP" if not self.lists else ".IP")
        elif tag == "dt":
            self.in_dt = False
            self.dt_pieces.append(self.take_inline())
        elif tag == "dd":
            self.flush_paragraph(".IP")
            if self.dd_head_pending:
                self.write_dd_head()
            self.in_dd = False
        elif tag in ("td", "th"):
            self.row.append(re.sub(r"\s+", " ", "".join(self.cell)).strip())
            self.cell = None
        elif tag == "tr":
            if len(self.row) != 2:
                raise ConversionError("line %d: a table row of %d cells (two are converted)" %
                                      (self.getpos()[0], len(self.row)))
            if not self.header_row:
                self.start_description()
                self.out.append(".TP")
                self.out.append(protect_line(self.row[0]))
                self.out.extend(fill(self.row[1]))
            self.row = None
        elif tag == "table":
            self.out.append(".PP")

    def finish(self):
        self.flush_paragraph()
        self.done = True


def page_date(source):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    stamp = int(epoch) if epoch else int(os.path.getmtime(source))
    return datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc).strftime("%Y-%m-%d")


def convert(source, chapter_id, name, section, summary, version):
    parser = ChapterToRoff(chapter_id)
    with open(source, encoding="utf-8") as f:
        parser.feed(f.read())
    parser.close()
    if not parser.inside:
        raise ConversionError('no <h2 id="%s"> in %s' % (chapter_id, source))
    if not parser.done:
        parser.finish()
    head = [
        '.\\" Generated from %s by html2man.py; edit the manual, not this file.' % os.path.basename(source),
        '.TH %s %s "%s" "kestro2 %s" "User Commands"' % (name.upper(), section, page_date(source), version),
        ".SH NAME",
        "%s \\- %s" % (escape_text(name, True), escape_text(summary, False)),
        # Options and paths must not be hyphenated or stretched apart.
        ".nh",
        ".ad l",
    ]
    body = [l for i, l in enumerate(parser.out) if not (l == ".PP" and i + 1 < len(parser.out)
                                                      and parser.out[i + 1].startswith((".PP", ".SH", ".SS", ".TP")))]
    return "\n".join(head + synopsis_first(body)) + "\n"


def synopsis_first(lines):
    """man(7) order: the SYNOPSIS section right after NAME, wherever the chapter has it."""
    starts = [i for i, l in enumerate(lines) if l.startswith(".SH ")] + [len(lines)]
    for a, b in zip(starts, starts[1:]):
        if lines[a] == ".SH SYNOPSIS":
            return lines[a:b] + lines[:a] + lines[b:]
    return lines


def main():
    ap = argparse.ArgumentParser(description="One chapter of the HTML manual as a man page.")
    ap.add_argument("manual")
    ap.add_argument("chapter")
    ap.add_argument("output")
    ap.add_argument("--name", required=True)
    ap.add_argument("--section", default="1")
    ap.add_argument("--summary", required=True)
    ap.add_argument("--version", default="")
    ap.add_argument("--gzip", action="store_true", help="also write OUTPUT.gz, as installed")
    args = ap.parse_args()
    try:
        page = convert(args.manual, args.chapter, args.name, args.section, args.summary, args.version)
    except ConversionError as e:
        sys.exit("html2man: %s: %s" % (args.manual, e))
    with open(args.output, "w", encoding="ascii") as f:
        f.write(page)
    if args.gzip:
        # No name and no time stamp in the header: the same page gives the same bytes.
        with open(args.output + ".gz", "wb") as raw:
            with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as f:
                f.write(page.encode("ascii"))


if __name__ == "__main__":
    main()
