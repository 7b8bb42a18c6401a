"""Directives that put text from its one home in the repository into a page.

- ``markdown-section``: a section of a Markdown file (README.md,
  HACKING.md, bench/README.md), parsed as Markdown, its links made to work
  from the page;
- ``header-reference``: a C or C++ header's comments, the overview at its
  top and each declaration with the comment above it (``header-references``:
  every header a pattern matches, a section each);
- ``tool-usage``: the command-line tool's ``--help`` text, read from the
  raw string in its source;
- ``python-api``: every public name of a module (its ``__all__``) through
  autodoc, so that a name added to the package appears without editing the
  page; ``docstring-section``: one section of a function's docstring.

Paths are relative to the repository's root, the folder above docs/.
"""
from __future__ import annotations

import posixpath
import re
from dataclasses import dataclass, field
from pathlib import Path

from docutils import nodes, utils
from docutils.parsers.rst import directives
from docutils.statemachine import StringList
from sphinx import addnodes
from sphinx.errors import ExtensionError
from sphinx.util.docutils import SphinxDirective

ROOT = Path(__file__).resolve().parents[2]


def _repository_file(directive: SphinxDirective, relative: str) -> Path:
    path = (ROOT / relative).resolve()
    if not path.is_file():
        raise directive.error(f"{directive.name}: no file {relative} in the repository")
    directive.env.note_dependency(str(path))
    return path


# --- Markdown sections --------------------------------------------------------

_HEADING = re.compile(r"^(#{1,6}) +(.*?) *#*$")
_FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
# The target of an inline link or image, [text](target) or ![alt](target),
# without a title. The text may hold code spans, so it is not matched.
_LINK_TARGET = re.compile(r"\]\(([^()\s]+)\)")


def markdown_headings(lines):
    """(line number, level, text) of each ATX heading outside code fences."""
    fence = None
    for number, line in enumerate(lines):
        opened = _FENCE.match(line)
        if fence is not None:
            if opened and opened.group(1)[0] == fence[0] and len(opened.group(1)) >= len(fence):
                fence = None
            continue
        if opened:
            fence = opened.group(1)
            continue
        heading = _HEADING.match(line)
        if heading:
            yield number, len(heading.group(1)), heading.group(2)


def markdown_section(text: str, heading: str | None, intro: bool = False,
                     start_text: str | None = None, stop: str | None = None) -> str:
    """The lines under the heading `heading` (None: the whole file), up to
    the next heading of its level or above (with `intro`, up to the next
    heading of any level); within them, from the first line that begins
    with `start_text` and up to the first one after it that begins with
    `stop`, when given."""
    lines = text.splitlines()
    headings = list(markdown_headings(lines))
    if heading is None:
        return _selected(lines, "the file", start_text, stop)
    found = [(number, level) for number, level, title in headings if title == heading]
    if len(found) != 1:
        raise ValueError(f"expected one heading {heading!r}, found {len(found)}")
    start, level = found[0]
    end = len(lines)
    for number, other_level, _ in headings:
        if number > start and (intro or other_level <= level):
            end = number
            break
    return _selected(lines[start + 1:end], repr(heading), start_text, stop)


def _selected(section, where, start_text, stop):
    """Lines from `start_text` to `stop`, their headings made to start at a
    title."""
    if start_text is not None:
        begins = [i for i, line in enumerate(section) if line.startswith(start_text)]
        if not begins:
            raise ValueError(f"no line under {where} begins with {start_text!r}")
        section = section[begins[0]:]
    if stop is not None:
        ends = [i for i, line in enumerate(section) if i > 0 and line.startswith(stop)]
        if not ends:
            raise ValueError(f"no line under {where} begins with {stop!r}")
        section = section[:ends[0]]
    # The fragment's headings shifted so that its highest is a title: it is
    # parsed as a document of its own, whose sections nest in the page.
    levels = [level for number, level, _ in markdown_headings(section)]
    if levels and min(levels) > 1:
        shift = min(levels) - 1
        for number, level, title in list(markdown_headings(section)):
            section[number] = "#" * (level - shift) + " " + title
    return "\n".join(section).strip("\n") + "\n"


def rewrite_links(text: str, source: str, page: str, pages: dict[str, str]) -> str:
    """Links of a Markdown file at `source` (relative to the root) made to
    work from the docs page `page` (a document name): a file that the site
    renders as a page becomes a link to it, any other file a path from the
    page's folder (Sphinx copies it: an image, or a download). Code spans
    and fences keep their text."""
    page_dir = posixpath.dirname(posixpath.join("docs", page))
    source_dir = posixpath.dirname(source)

    def rewritten(part):
        def target(match):
            href = match.group(1)
            if re.match(r"^[a-z][a-z0-9+.-]*:|^#", href):
                return match.group(0)
            image = re.search(r"!\[[^\[\]]*$", part[:match.start()]) is not None
            path, _, anchor = href.partition("#")
            in_root = posixpath.normpath(posixpath.join(source_dir, path))
            if in_root in pages and not image:
                new = "/" + pages[in_root] + ("#" + anchor if anchor else "")
            else:
                new = posixpath.relpath(in_root, page_dir)
            return f"]({new})"
        return _LINK_TARGET.sub(target, part)

    out = []
    fence = None
    for line in text.splitlines(keepends=True):
        opened = _FENCE.match(line)
        if fence is not None:
            if opened and opened.group(1)[0] == fence[0]:
                fence = None
            out.append(line)
            continue
        if opened:
            fence = opened.group(1)
            out.append(line)
            continue
        parts = re.split(r"(`+[^`]*`+)", line)
        out.append("".join(part if part.startswith("`") else rewritten(part)
                           for part in parts))
    return "".join(out)


class MarkdownSection(SphinxDirective):
    """The section of a Markdown file under one heading (or the whole file),
    as Markdown: options heading, intro, from and until, as
    markdown_section takes them."""

    required_arguments = 1
    option_spec = {"heading": directives.unchanged_required, "intro": directives.flag,
                   "from": directives.unchanged_required, "until": directives.unchanged_required}

    def run(self):
        relative = self.arguments[0]
        path = _repository_file(self, relative)
        try:
            text = markdown_section(path.read_text(encoding="utf-8"), self.options.get("heading"),
                                    "intro" in self.options, self.options.get("from"),
                                    self.options.get("until"))
        except ValueError as error:
            raise self.error(f"{relative}: {error}") from None
        text = rewrite_links(text, relative, self.env.docname,
                             self.config.quorvane_markdown_pages)
        # Parsed as its own document, as docutils' include does with another
        # parser, then its nodes put here.
        from myst_parser.parsers.sphinx_ import MystParser
        document = utils.new_document(str(path), self.state.document.settings)
        parser = MystParser()
        parser.parse(text, document)
        document.transformer.populate_from_components((parser,))
        document.transformer.apply_transforms()
        return document.children


# --- Header comments ------------------------------------------------------------

_COMMENT = re.compile(r"/\*(.*?)\*/", re.DOTALL)


def comment_text(body: str) -> list[str]:
    """A block comment's lines without the frame and its leading stars."""
    lines = body.split("\n")
    cleaned = [re.sub(r"^\s*\* ?", "", line) if re.match(r"^\s*\*", line) else line.strip()
               for line in lines]
    while cleaned and not cleaned[0].strip():
        cleaned.pop(0)
    while cleaned and not cleaned[-1].strip():
        cleaned.pop()
    return cleaned


@dataclass
class Declaration:
    kind: str  # "function", "macro", "struct", "type" (C), "code" (C++), "note"
    signatures: list[str]
    comment: list[str]
    members: list[str] = field(default_factory=list)


def _declarations(code: str, guard_names: set[str]) -> list[tuple[str, list[str], list[str]]]:
    """The declarations in a stretch of a header between two comments:
    (kind, signatures, members)."""
    found = []
    text = re.sub(r"//[^\n]*", "", code)
    macros = [define.group(1)
              for define in re.finditer(r"^#define +([A-Z0-9_]+)(?: +(.+))?$", text, re.MULTILINE)
              if define.group(1) not in guard_names and define.group(2) is not None]
    if macros:
        found.append(("macro", macros, []))
    stripped = "\n".join(line for line in text.split("\n")
                         if not line.lstrip().startswith("#"))
    for struct in re.finditer(r"typedef struct (\w+) *\{(.*?)\} *(\w+);", stripped, re.DOTALL):
        members = [" ".join(member.split()) for member in struct.group(2).split(";")
                   if member.strip()]
        found.append(("struct", [struct.group(3)], members))
    for opaque in re.finditer(r"typedef struct (\w+) (\w+);", stripped):
        found.append(("type", [opaque.group(2)], []))
    functions = [" ".join(match.group(1).split())
                 for match in re.finditer(r"QUORVANE_API ([^;{]+\));", stripped)]
    if functions:
        found.append(("function", functions, []))
    return found


def _follows_code(text: str, comment: re.Match) -> bool:
    """Whether the comment stands after code on its line (as `#endif /* X */`)."""
    return bool(text[text.rfind("\n", 0, comment.start()) + 1:comment.start()].strip())


def c_header(text: str) -> tuple[list[str], list[Declaration]]:
    """The overview (the header's first comment) and its declarations, each
    with the comment just above it (none when code stands between them)."""
    guard_names = set(re.findall(r"^#ifndef +(\w+)", text, re.MULTILINE))
    comments = list(_COMMENT.finditer(text))
    if not comments:
        return [], []
    overview = comment_text(comments[0].group(1))
    declarations = []
    comments = [comment for comment in comments if not _follows_code(text, comment)]
    for index, comment in enumerate(comments):
        end = comments[index + 1].start() if index + 1 < len(comments) else len(text)
        stretch = text[comment.end():end]
        # A comment documents the declaration right below it; a blank line
        # ends what it speaks for.
        parts = re.split(r"\n[ \t]*\n", stretch, maxsplit=1)
        first, rest = parts[0], parts[1] if len(parts) > 1 else ""
        own = comment_text(comment.group(1)) if index > 0 else []
        for kind, signatures, members in _declarations(first, guard_names):
            declarations.append(Declaration(kind, signatures, own, members))
            own = []
        if own:
            declarations.append(Declaration("note", [], own))
        for kind, signatures, members in _declarations(rest, guard_names):
            declarations.append(Declaration(kind, signatures, [], members))
    return overview, declarations


_ACCESS = re.compile(r"^\s*(public|private|protected):")
_DETAIL = re.compile(r"^namespace \w*detail \{")
_DETAIL_END = re.compile(r"^\} // namespace \w*detail")


def cxx_header(text: str) -> tuple[list[str], list[Declaration]]:
    """The overview and each comment of a C++ header's public interface
    with the declarations below it, each up to its first brace or
    semicolon: the reader sees the signatures, not the bodies. Comments in
    a namespace named ...detail, or in a class's private part, speak to the
    header's maintainers and are left out."""
    comments = [comment for comment in _COMMENT.finditer(text)
                if not _follows_code(text, comment)]
    if not comments:
        return [], []
    overview = comment_text(comments[0].group(1))
    lines = text.split("\n")
    line_of = [0]
    for line in lines:
        line_of.append(line_of[-1] + len(line) + 1)

    def line_number(offset):
        return next(i for i, start in enumerate(line_of) if start > offset) - 1

    declarations = []
    for index, comment in enumerate(comments[1:], start=1):
        first = line_number(comment.start())
        indent = len(lines[first]) - len(lines[first].lstrip())
        before = lines[:first]
        if sum(bool(_DETAIL.match(line)) for line in before) > \
                sum(bool(_DETAIL_END.match(line)) for line in before):
            continue
        access = [line.strip() for line in before if _ACCESS.match(line)]
        if indent and access and access[-1] != "public:":
            continue
        last = line_number(comments[index + 1].start()) if index + 1 < len(comments) \
            else len(lines)
        stretch = []
        for line in lines[line_number(comment.end()) + 1:last]:
            depth = len(line) - len(line.lstrip())
            if line.strip() and (depth < indent or _DETAIL.match(line) or _ACCESS.match(line)):
                break
            stretch.append(line)
        declarations.append(Declaration("code", _signatures(stretch, indent),
                                        comment_text(comment.group(1))))
    return overview, declarations


def _signatures(lines: list[str], indent: int) -> list[str]:
    """The declarations that begin at the given indentation, each up to its
    first brace or semicolon outside parentheses."""
    found = []
    current = None
    depth = 0
    for line in lines:
        if current is None:
            stripped = line.strip()
            if not stripped or len(line) - len(line.lstrip()) != indent or \
                    stripped[0] in "}{#/":
                continue
            current, depth = "", 0
        for character in line.strip():
            if character in "([":
                depth += 1
            elif character in ")]":
                depth -= 1
            elif character in "{;" and depth <= 0:
                found.append(_wrapped(" ".join(current.split())))
                current = None
                break
            current += character
        else:
            current += " "
    return found


def _wrapped(signature: str, width: int = 80) -> str:
    """A signature without a constructor's member initialisers, one
    parameter a line when it is long."""
    opening = signature.find("(")
    if opening < 0 or "=" in signature[:opening]:
        return signature
    parameters, depth, current, closing = [], 0, "", None
    for position in range(opening + 1, len(signature)):
        character = signature[position]
        if character in "<([{":
            depth += 1
        elif character in ">)]}":
            if depth == 0 and character == ")":
                closing = position
                break
            depth -= 1
        if character == "," and depth == 0:
            parameters.append(current.strip())
            current = ""
        else:
            current += character
    if closing is None:
        return signature
    parameters.append(current.strip())
    tail = re.split(r"(?<!:):(?!:)", signature[closing + 1:], maxsplit=1)[0].rstrip()
    if len(signature[:closing + 1] + tail) <= width:
        return signature[:closing + 1] + tail
    return (signature[:opening + 1] + "\n    " + ",\n    ".join(parameters) + ")" + tail)


def prose(lines: list[str]) -> list[nodes.Node]:
    """A comment's text as paragraphs, bullet lists and literal blocks,
    never read as markup (comments hold ``*n`` and the like); spans in
    backquotes become code."""
    blocks: list[list[str]] = [[]]
    for line in lines:
        if line.strip():
            blocks[-1].append(line.rstrip())
        elif blocks[-1]:
            blocks.append([])
    out: list[nodes.Node] = []
    for block in filter(None, blocks):
        runs: list[tuple[str, list[str]]] = []
        for line in block:
            if line.startswith("- "):
                runs.append(("item", [line[2:]]))
            elif runs and runs[-1][0] == "item" and line.startswith("  ") and \
                    not line.startswith("    "):
                runs[-1][1].append(line.strip())
            elif line.startswith("  "):
                if runs and runs[-1][0] == "literal":
                    runs[-1][1].append(line)
                else:
                    runs.append(("literal", [line]))
            elif runs and runs[-1][0] == "text":
                runs[-1][1].append(line)
            else:
                runs.append(("text", [line]))
        bullets = None
        for kind, run in runs:
            if kind == "item":
                if bullets is None:
                    bullets = nodes.bullet_list(bullet="-")
                    out.append(bullets)
                bullets += nodes.list_item("", _paragraph(" ".join(run)))
                continue
            bullets = None
            if kind == "literal":
                width = min(len(line) - len(line.lstrip()) for line in run)
                literal = "\n".join(line[width:] for line in run)
                out.append(nodes.literal_block(literal, literal))
            else:
                out.append(_paragraph(" ".join(line.strip() for line in run)))
    return out


def _paragraph(text: str) -> nodes.paragraph:
    paragraph = nodes.paragraph()
    for index, part in enumerate(re.split(r"`([^`]+)`", text)):
        if index % 2:
            paragraph += nodes.literal(part, part)
        elif part:
            paragraph += nodes.Text(part)
    return paragraph


class HeaderReference(SphinxDirective):
    """A header's overview and its declarations with their comments: C
    declarations as entries of Sphinx's C domain (so pages can link to
    them), C++ ones as their signatures."""

    required_arguments = 1
    option_spec = {"overview-only": directives.flag,
                   "comment-of": directives.unchanged_required}

    def run(self):
        relative = self.arguments[0]
        path = _repository_file(self, relative)
        text = path.read_text(encoding="utf-8")
        is_c = relative.endswith(".h")
        overview, declarations = (c_header if is_c else cxx_header)(text)
        if not overview:
            raise self.error(f"{relative}: no comment at its top to show")
        if "comment-of" in self.options:
            name = self.options["comment-of"]
            found = [d for d in declarations
                     if any(re.search(rf"\b{re.escape(name)}\b *(\(|$)", signature)
                            for signature in d.signatures)]
            if len(found) != 1 or not found[0].comment:
                raise self.error(f"{relative}: no one commented declaration of {name}")
            return prose(found[0].comment)
        out = prose(overview)
        if "overview-only" in self.options:
            return out
        if not declarations:
            raise self.error(f"{relative}: no declaration found")
        for declaration in declarations:
            out += self._entry(declaration, relative)
        return out

    def _entry(self, declaration: Declaration, relative: str) -> list[nodes.Node]:
        if declaration.kind == "note":
            return prose(declaration.comment)
        if declaration.kind == "code":
            out = prose(declaration.comment)
            if declaration.signatures:
                code = ";\n".join(declaration.signatures) + ";"
                out.append(nodes.literal_block(code, code, language="cpp"))
            return out
        lines = [f".. c:{declaration.kind}:: {declaration.signatures[0]}"]
        lines += ["   " + " " * len(f"c:{declaration.kind}:: ") + signature
                  for signature in declaration.signatures[1:]]
        if declaration.members:
            lines.append("")
            for member in declaration.members:
                lines.append(f"   .. c:member:: {member}")
        content = StringList(lines, source=relative)
        holder = nodes.container()
        self.state.nested_parse(content, self.content_offset, holder)
        entries = [node for node in holder.children if isinstance(node, addnodes.desc)]
        if not entries:
            raise self.error(f"{relative}: cannot show {declaration.signatures[0]}")
        body = entries[0].next_node(addnodes.desc_content)
        for node in reversed(prose(declaration.comment)):
            body.insert(0, node)
        return holder.children


class HeaderReferences(SphinxDirective):
    """header-reference for every header that a pattern matches, each under
    a heading of its file name: a header added to include/ appears on its
    page by itself."""

    required_arguments = 1

    def run(self):
        pattern = self.arguments[0]
        # The shortest name first: quorvane.h before the libraries above it.
        paths = sorted(ROOT.glob(pattern), key=lambda path: (len(path.stem), path.name))
        if not paths:
            raise self.error(f"no header matches {pattern}")
        lines = []
        for path in paths:
            relative = path.relative_to(ROOT).as_posix()
            title = f"``{path.name}``"
            lines += [title, "-" * len(title), "", f".. header-reference:: {relative}", ""]
        # Parsed where the directive stands, so the headings are sections of
        # the page.
        self.state_machine.insert_input(lines, f"{self.env.docname}: {pattern}")
        # The folder's time changes when a header is added to it.
        self.env.note_dependency(str(ROOT / posixpath.dirname(pattern)))
        return []


# --- The tool's usage -----------------------------------------------------------

def tool_usage(source: str) -> str:
    """The text of `constexpr std::string_view usage = R"(...)";`."""
    found = re.findall(r'std::string_view usage = R"\((.*?)\)";', source, re.DOTALL)
    if len(found) != 1:
        raise ValueError(f"expected one usage string, found {len(found)}")
    return found[0]


class ToolUsage(SphinxDirective):
    """What `quorvane --help` prints."""

    def run(self):
        relative = self.config.quorvane_tool_source
        path = _repository_file(self, relative)
        try:
            text = tool_usage(path.read_text(encoding="utf-8"))
        except ValueError as error:
            raise self.error(f"{relative}: {error}") from None
        block = nodes.literal_block(text, text, language="text")
        return [block]


# --- Python names -----------------------------------------------------------------

class PythonApi(SphinxDirective):
    """autodoc of every name in a module's __all__: its functions, then its
    classes with their public members, then its data, each in the order of
    __all__."""

    required_arguments = 1

    def run(self):
        import importlib
        import inspect
        name = self.arguments[0]
        try:
            module = importlib.import_module(name)
        except ImportError as error:
            raise self.error(f"cannot import {name}: {error}") from None
        public = getattr(module, "__all__", None)
        if not public:
            raise self.error(f"{name} has no __all__")
        functions, classes, data = [], [], []
        for attribute in public:
            value = getattr(module, attribute)
            if inspect.isclass(value):
                classes += [f".. autoclass:: {name}.{attribute}", "   :members:", ""]
            elif callable(value):
                functions += [f".. autofunction:: {name}.{attribute}", ""]
            else:
                data += [f".. autodata:: {name}.{attribute}", "   :annotation:", ""]
        lines = functions + classes + data
        holder = nodes.container()
        self.state.nested_parse(StringList(lines, source=name), self.content_offset, holder)
        return holder.children


class DocstringSection(SphinxDirective):
    """One section (Notes, say) of a numpydoc docstring, as its text."""

    required_arguments = 1
    option_spec = {"section": directives.unchanged_required}

    def run(self):
        import importlib
        from numpydoc.docscrape import FunctionDoc
        module_name, _, attribute = self.arguments[0].rpartition(".")
        try:
            function = getattr(importlib.import_module(module_name), attribute)
        except (ImportError, AttributeError) as error:
            raise self.error(f"cannot find {self.arguments[0]}: {error}") from None
        section = self.options.get("section", "Notes")
        text = FunctionDoc(function)[section]
        if not text:
            raise self.error(f"{self.arguments[0]}'s docstring has no {section}")
        holder = nodes.container()
        self.state.nested_parse(StringList(text, source=self.arguments[0]), self.content_offset,
                                holder)
        return holder.children


def setup(app):
    app.add_config_value("quorvane_markdown_pages", {}, "env")
    app.add_config_value("quorvane_tool_source", "tools/quorvane_cli/main.cpp", "env")
    app.add_directive("markdown-section", MarkdownSection)
    app.add_directive("header-reference", HeaderReference)
    app.add_directive("header-references", HeaderReferences)
    app.add_directive("tool-usage", ToolUsage)
    app.add_directive("python-api", PythonApi)
    app.add_directive("docstring-section", DocstringSection)
    if not (ROOT / "include" / "quorvane.h").is_file():
        raise ExtensionError(f"{ROOT} does not look like the repository's root")
    return {"parallel_read_safe": True, "parallel_write_safe": True}
