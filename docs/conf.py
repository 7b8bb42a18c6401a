"""Sphinx configuration of quorvane's documentation site.

Build it from the repository's root with
``python3 -m sphinx -W --keep-going -n docs build/docs``. The pages take
their text from where it lives: the package's docstrings, the headers'
comments, the tool's usage text and the Markdown files (``_ext/``).
"""
import os
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir))
sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "_ext"))

import quorvane  # noqa: E402  (importing it loads no library: that waits for the first call)

project = "quorvane"
author = "the quorvane developers"
copyright = "the quorvane developers, BSD-3-Clause"
version = release = quorvane.__version__

extensions = [
    "sphinx.ext.autodoc",
    "numpydoc",
    "myst_parser",
    "quorvane_sources",
]

exclude_patterns = ["_build"]
html_theme = "alabaster"
html_theme_options = {
    "description": "Exact Euclidean distance matrices and nearest neighbours",
    "page_width": "1240px",
    "sidebar_width": "230px",
}
html_static_path = ["_static"]
html_css_files = ["site.css"]
html_show_sourcelink = False
html_copy_source = False

# Every reference must resolve, save the names no page here defines: the C
# standard's integer types and the types of numpy and the standard library
# that signatures mention.
nitpicky = True
nitpick_ignore = [("c:identifier", name) for name in ("int32_t", "int64_t", "size_t")]
nitpick_ignore_regex = [
    ("py:class", r"(numpy|np|npt|typing|collections\.abc|dask)\..*"),
    ("py:class", r"quorvane\._library\.(NanPolicy|Real)"),
    ("py:class", r"(optional|array_like|int|float|str|default .*)"),
]

autodoc_typehints = "signature"
# Shown by name, not spelt out as the unions they stand for.
autodoc_type_aliases = {
    "npt.ArrayLike": "numpy.typing.ArrayLike",
    "NanPolicy": "quorvane._library.NanPolicy",
    "Real": "quorvane._library.Real",
}
autodoc_member_order = "bysource"
autodoc_preserve_defaults = True
# The docstrings list their own parameters; numpydoc renders them.
numpydoc_show_class_members = False
numpydoc_xref_param_type = False
numpydoc_validation_checks = set()

myst_enable_extensions = ["colon_fence"]
myst_heading_anchors = 3

# Markdown files that are pages of the site: a link to one from another
# Markdown file goes to its page.
quorvane_markdown_pages = {
    "bench/README.md": "benchmarks",
    "bench/peers.md": "benchmarks",
    "include/quorvane.h": "api/c",
    "include/quorvane_parallel.h": "api/c",
    "include/quorvane.hpp": "api/cxx",
}
