#!/usr/bin/env python3
"""The manual-to-man-page converter on small chapters: what each HTML form
becomes in roff, and the chapters it must refuse rather than cut short.
    html2man_test.py PACKAGING_DIR
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, sys.argv.pop(1))
import html2man  # noqa: E402


def page_of(body):
    with tempfile.NamedTemporaryFile("w", suffix=".html", delete=False, encoding="utf-8") as f:
        f.write('<html><body><h2 id="other">Other</h2><p>OTHERCHAPTER</p>'
                '<h2 id="cli">The command line</h2>%s<h2 id="next">Next</h2><p>NEXTCHAPTER</p></body></html>' % body)
    try:
        return html2man.convert(f.name, "cli", "kestro2-cli", "1", "a summary", "9.9").split("\n")
    finally:
        os.unlink(f.name)


def in_order(lines, *wanted):
    """True when the wanted lines appear in this order (not necessarily next to each other)."""
    at = 0
    for w in wanted:
        try:
            at = lines.index(w, at) + 1
        except ValueError:
            return False
    return True


class Forms(unittest.TestCase):
    CASES = [
        # (what, chapter body, roff lines expected in this order)
        ("only the chapter, its text as DESCRIPTION",
         "<p>Writes boards.</p>", [".SH DESCRIPTION", "Writes boards."]),
        ("h3 is a section, h4 a subsection",
         "<h3>Exit status</h3><h4>Codes</h4><p>0 done</p>", [".SH EXIT STATUS", ".SS Codes", "0 done"]),
        ("SYNOPSIS moves up to follow NAME",
         "<p>Intro.</p><h3>Synopsis</h3><pre>kestro2-cli write</pre>",
         [".SH NAME", ".SH SYNOPSIS", "kestro2\\-cli write", ".SH DESCRIPTION", "Intro."]),
        ("a definition: its terms, then its text",
         "<dl><dt>-k FILE</dt><dt>--ksi FILE</dt><dd>The file.</dd></dl>",
         [".TP", "\\fB\\-k FILE, \\-\\-ksi FILE\\fR", "The file."]),
        ("a block in a definition stays under its terms",
         "<dl><dt>ports</dt><dd>Lists ports:<pre>/dev/ttyUSB0  COM1</pre>and more.</dd></dl>",
         [".TP", "\\fBports\\fR", "Lists ports:", ".RS", ".nf", "/dev/ttyUSB0  COM1", ".fi", ".RE", ".IP",
          "and more."]),
        ("a two-column table without its header row",
         "<table><tr><th>Status</th><th>Meaning</th></tr><tr><td>2</td><td>usage error</td></tr></table>",
         [".TP", "2", "usage error"]),
        ("list items",
         "<ol><li>first</li><li>second</li></ol><ul><li>dot</li></ul>",
         [".IP 1. 4", "first", ".IP 2. 4", "second", ".IP \\(bu 2", "dot"]),
        ("fonts: code bold with minus signs, em italic, a link its text",
         '<p><code>--port</code> <em>NAME</em> <a href="#x">see</a></p>',
         ["\\fB\\-\\-port\\fR \\fINAME\\fR see"]),
        ("backslashes and characters outside ASCII",
         "<p>a\\b \u2014 \u901a\u4fe1</p>", ["a\\eb \\(em \\[u901A]\\[u4FE1]"]),
        ("a line that would start with a control character",
         "<pre>.KSI\n'quoted'</pre>", ["\\&.KSI", "\\&'quoted'"]),
    ]

    def test_each_form(self):
        for what, body, expected in self.CASES:
            with self.subTest(what):
                lines = page_of(body)
                self.assertTrue(in_order(lines, *expected), "\n".join(lines))
                self.assertNotIn("OTHERCHAPTER", "\n".join(lines))
                self.assertNotIn("NEXTCHAPTER", "\n".join(lines))


class Refusals(unittest.TestCase):
    CASES = [
        ("a tag without a man page form", '<p><img src="x.png"></p>'),
        ("a table of three columns", "<table><tr><td>a</td><td>b</td><td>c</td></tr></table>"),
    ]

    def test_each_refusal(self):
        for what, body in self.CASES:
            with self.subTest(what):
                with self.assertRaises(html2man.ConversionError):
                    page_of(body)

    def test_a_missing_chapter(self):
        with tempfile.NamedTemporaryFile("w", suffix=".html", delete=False) as f:
            f.write('<h2 id="other">Other</h2>')
        try:
            with self.assertRaises(html2man.ConversionError):
                html2man.convert(f.name, "cli", "kestro2-cli", "1", "s", "1")
        finally:
            os.unlink(f.name)


if __name__ == "__main__":
    unittest.main()
