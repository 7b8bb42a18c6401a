"""The examples in the package's docstrings, run as doctests."""
import doctest

import quorvane


def test_docstring_examples():
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    # The API's objects live in private modules, where a search of the
    # package alone would not look.
    api = [(name, getattr(quorvane, name)) for name in quorvane.__all__]
    tests = finder.find(quorvane) + [test for name, obj in api if callable(obj)
                                     for test in finder.find(obj, f"quorvane.{name}")]
    assert {t.name for t in tests if t.examples} >= {
        "quorvane", "quorvane.neighbours", "quorvane.distance_matrix"}
    for test in tests:
        runner.run(test)
    assert runner.failures == 0
