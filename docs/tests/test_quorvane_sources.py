"""What the site's directives read out of the Markdown files and headers.

A fault here drops text from a page without a warning (a '#' line in a code
block taken for a heading ends a section early), so these cases pin the
readers down on small fixtures."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "_ext"))

from quorvane_sources import (c_header, cxx_header, markdown_section,  # noqa: E402
                              rewrite_links, tool_usage)

MARKDOWN = """# Title

Intro text.

## Python

```python
# a comment, not a heading
x = 1
```

~~~sh
## nor this
~~~

Between.

**Dask** part.

### Deeper

Still Python.

## C

C text.
"""


@pytest.mark.parametrize("heading, options, first, last", [
    ("Title", {"intro": True}, "Intro text.", "Intro text."),
    ("Python", {}, "```python", "Still Python."),
    ("Python", {"stop": "**Dask**"}, "```python", "Between."),
    ("Python", {"start_text": "**Dask**"}, "**Dask** part.", "Still Python."),
    ("C", {}, "C text.", "C text."),
    (None, {"start_text": "C text."}, "C text.", "C text."),
])
def test_a_section_runs_to_the_next_heading_of_its_level_outside_code(heading, options, first,
                                                                      last):
    lines = markdown_section(MARKDOWN, heading, **options).strip().splitlines()
    assert (lines[0], lines[-1]) == (first, last)


def test_a_sections_headings_start_at_a_title():
    section = markdown_section(MARKDOWN, "Python").splitlines()
    assert "# Deeper" in section
    assert "# a comment, not a heading" in section  # in its code block, untouched


@pytest.mark.parametrize("heading", ["Missing", "Deeper "])
def test_a_heading_that_is_not_there_is_an_error(heading):
    with pytest.raises(ValueError, match="expected one heading"):
        markdown_section(MARKDOWN, heading)


def test_links_work_from_the_page_and_code_keeps_its_text():
    text = ("See [`include/quorvane.h`](include/quorvane.h), [tables](bench/README.md#x), "
            "![chart](bench/peers.png), [demo](examples/demo.c), [web](https://example.org/a), "
            "[here](#top) and `[not](a/link)`.\n"
            "```md\n[inside](fence.md)\n```\n")
    pages = {"include/quorvane.h": "api/c", "bench/README.md": "benchmarks",
             "bench/peers.png": "benchmarks"}
    rewritten = rewrite_links(text, "README.md", "guide/python", pages)
    assert "(/api/c)" in rewritten
    assert "(/benchmarks#x)" in rewritten
    assert "![chart](../../bench/peers.png)" in rewritten  # an image is never a page
    assert "[demo](../../examples/demo.c)" in rewritten
    assert "(https://example.org/a)" in rewritten and "(#top)" in rewritten
    assert "`[not](a/link)`" in rewritten and "[inside](fence.md)" in rewritten
    # From a file in a folder, to a page at the root.
    assert rewrite_links("![c](peers.png)", "bench/README.md", "benchmarks", {}) == \
        "![c](../bench/peers.png)"


C_HEADER = """/*
 * Overview, with *n and `code`.
 */
#ifndef EXAMPLE_H
#define EXAMPLE_H

#include <stdint.h>

/* The version. */
#define EXAMPLE_MAJOR 1
#define EXAMPLE_STRING "1.0"

#if defined(__GNUC__)
#  define QUORVANE_API __attribute__((visibility("default")))
#endif

/* Two counts. */
QUORVANE_API int64_t first(const int64_t *a,
                           int32_t b);
QUORVANE_API int32_t second(void);

/* A set of points. */
typedef struct points {
    const double *coords;
    int64_t n;
} points;

typedef struct opaque opaque;

/* Said of nothing below. */

QUORVANE_API void third(opaque *o); /* trailing */

#endif /* EXAMPLE_H */
"""


def test_a_c_header_gives_its_declarations_with_the_comment_above_each():
    overview, declarations = c_header(C_HEADER)
    assert overview == ["Overview, with *n and `code`."]
    found = [(d.kind, d.signatures, d.comment, d.members) for d in declarations]
    assert found == [
        ("macro", ["EXAMPLE_MAJOR", "EXAMPLE_STRING"], ["The version."], []),
        ("function", ["int64_t first(const int64_t *a, int32_t b)", "int32_t second(void)"],
         ["Two counts."], []),
        ("struct", ["points"], ["A set of points."], ["const double *coords", "int64_t n"]),
        ("type", ["opaque"], [], []),
        ("note", [], ["Said of nothing below."], []),
        ("function", ["void third(opaque *o)"], [], []),
    ]


def test_a_cxx_header_shows_public_signatures_not_bodies_nor_details():
    header = """/* Overview. */
namespace example {
namespace detail {
/* For maintainers. */
inline int hidden() { return 0; }
} // namespace detail

/* Adds. */
inline int add(int a,
               int b)
{
    return a + b;
}
} // namespace example
"""
    overview, declarations = cxx_header(header)
    assert overview == ["Overview."]
    assert [(d.signatures, d.comment) for d in declarations] == [
        (["inline int add(int a, int b)"], ["Adds."])]


def test_the_usage_is_the_raw_string_of_the_source():
    source = 'x;\nconstexpr std::string_view usage = R"(usage: tool\n  -k K ("quoted")\n)";\n'
    assert tool_usage(source) == 'usage: tool\n  -k K ("quoted")\n'
    with pytest.raises(ValueError):
        tool_usage("no usage here")


def test_a_long_cxx_signature_goes_one_parameter_a_line():
    header = ("/* Overview. */\n/* Long. */\ninline void f(std::span<const double> a, "
              "std::function<void(int, int)> g, std::size_t na, std::size_t nb, double x)\n{}\n")
    _, declarations = cxx_header(header)
    assert declarations[0].signatures == [
        "inline void f(\n    std::span<const double> a,\n    std::function<void(int, int)> g,\n"
        "    std::size_t na,\n    std::size_t nb,\n    double x)"]


def test_a_classs_public_methods_are_shown_and_its_private_part_is_not():
    header = """/* Overview. */
namespace example {
namespace thing_detail {
/* For maintainers. */
inline int hidden() { return 0; }
} // namespace thing_detail

/* A thing. */
class thing {
public:
    /* Makes one. */
    thing(int a,
          int b = 0)
    {
        value_ = a;
    }

    /* Its size; and its value. */
    std::size_t size() const noexcept { return 1; }
    int value() const;

private:
    /* Internal. */
    int value_;
};
} // namespace example
"""
    _, declarations = cxx_header(header)
    assert [(d.signatures, d.comment) for d in declarations] == [
        (["class thing"], ["A thing."]),
        (["thing(int a, int b = 0)"], ["Makes one."]),
        (["std::size_t size() const noexcept", "int value() const"],
         ["Its size; and its value."]),
    ]


@pytest.mark.parametrize("declaration, shown", [
    ("thing(thing&& other) noexcept : value_(other.value_)", "thing(thing&& other) noexcept"),
    ("std::size_t size() const noexcept", "std::size_t size() const noexcept"),
    ("inline constexpr std::size_t max_count = std::numeric_limits<std::int32_t>::max()",
     "inline constexpr std::size_t max_count = std::numeric_limits<std::int32_t>::max()"),
    ("void neighbours(std::span<std::int64_t> indices, std::span<double> distances, "
     "std::size_t k, double min_dist = 0.0) const",
     "void neighbours(\n    std::span<std::int64_t> indices,\n    std::span<double> distances,\n"
     "    std::size_t k,\n    double min_dist = 0.0) const"),
])
def test_a_signature_is_shown_without_initialisers_and_wrapped_when_long(declaration, shown):
    _, declarations = cxx_header(f"/* Overview. */\n/* It. */\n{declaration}\n{{}}\n")
    assert declarations[0].signatures == [shown]
